// One finished shell command, as the workspace records it from the shell's prompt marks. The
// command history, the assistant and background notifications read it.

export interface CommandRun {
  /** A random v4 UUID. */
  id: string;
  paneId: string;
  /** As typed, or as read from the prompt line. */
  command: string;
  /** The text of the prompt row. */
  promptLine: string;
  /** The shell's folder when the command started, else when it ended. */
  cwd: string;
  /** Milliseconds since the Unix epoch when the start and end marks were seen. */
  startedAt: number;
  finishedAt: number;
  /** Absent when the shell reported none. */
  exitCode?: number;
  /** At most the last 40 non-empty output rows, each trimmed at the end, joined by "\n". */
  outputExcerpt: string;
  /** The window title the program had set when the command started, else at its end. */
  title: string;
}
