// The shell's own commands the interface uses: windows, opening addresses, and the one
// program the permission tables let a page start (the keep-awake).
import { Channel } from './channel';
import { invokeRaw } from './invoke';

export interface WindowCreateOptions {
  label: string;
  url?: string; // a page of the application, such as "index.html#settings"
  title?: string;
  width?: number;
  height?: number;
  x?: number;
  y?: number;
  center?: boolean;
  visible?: boolean;
  focus?: boolean;
  resizable?: boolean;
  fullscreen?: boolean;
  decorations?: boolean;
  transparent?: boolean;
  hiddenTitle?: boolean;
  titleBarStyle?: 'Visible' | 'Overlay';
  minWidth?: number;
  minHeight?: number;
}

export function createWebviewWindow(options: WindowCreateOptions): Promise<void> {
  return invokeRaw('plugin:webview|create_webview_window', { options });
}

// Window changes; without a label they act on the calling window.
export const setFocus = (label?: string): Promise<void> =>
  invokeRaw('plugin:window|set_focus', { label });
export const closeWindow = (label?: string): Promise<void> =>
  invokeRaw('plugin:window|close', { label });
export const destroyWindow = (label?: string): Promise<void> =>
  invokeRaw('plugin:window|destroy', { label });
export const startDragging = (): Promise<void> => invokeRaw('plugin:window|start_dragging');

// Opens a mail, telephone or web address with the desktop's default handler.
export function openExternal(address: string): Promise<void> {
  return invokeRaw('plugin:shell|open', { path: address });
}

export type ChildEvent =
  | { event: 'stdout' | 'stderr'; payload: string }
  | { event: 'terminated'; payload: { code: number | null; signal: number | null } }
  | { event: 'error'; payload: string };

export interface Child {
  readonly id: number;
  kill(): Promise<void>;
}

// Starts a program the shell scope allows, with exactly the arguments it names there.
export async function spawn(
  program: string,
  args: string[],
  onEvent: (event: ChildEvent) => void,
): Promise<Child> {
  const channel = new Channel<ChildEvent>(onEvent);
  const id = await invokeRaw<number>('plugin:shell|spawn', { program, args, onEvent: channel });
  return { id, kill: () => invokeRaw('plugin:shell|kill', { pid: id }) };
}
