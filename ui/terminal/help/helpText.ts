// The text behind the help card: the manual page, else the program's own --help or -h output
// (both fetched natively), else the card's own message. The native error texts are not shown.

export interface HelpTextSource {
  manPage(command: string): Promise<string>;
  commandHelp(command: string): Promise<string>;
}

export type HelpTextResult = { text: string } | { error: string };

export async function loadHelpText(
  command: string,
  source: HelpTextSource,
): Promise<HelpTextResult> {
  try {
    return { text: await source.manPage(command) };
  } catch {
    // No manual page: the program's own help option.
  }
  try {
    return { text: await source.commandHelp(command) };
  } catch {
    return { error: `No help available for '${command}'` };
  }
}

/** What the summary asks about: the command, and the flag after a blank when there is one. */
export function helpQuery(command: string, flag?: string): string {
  return flag ? `${command} ${flag}` : command;
}
