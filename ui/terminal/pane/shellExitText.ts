// What the end of a shell is called in the pane's end banner.

export interface ShellExitInfo {
  code?: number;
  signal?: string;
  clean: boolean;
}

export function shellExitText(info: ShellExitInfo): string {
  if (info.signal !== undefined) return `The shell was terminated by ${info.signal}.`;
  if (info.code === undefined) return 'The shell stopped unexpectedly.';
  return `The shell exited with code ${info.code}.`;
}
