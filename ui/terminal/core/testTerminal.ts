// Test helper: a screen with its parser, fed with text, read back as lines of text.

import { WORDS_PER_CELL, type BufferLine } from './BufferLine';
import { TerminalScreen, type ScreenOptions } from './TerminalScreen';
import { encodeUtf8 } from './utf8';
import { VtParser } from './VtParser';

export interface TestTerminal {
  screen: TerminalScreen;
  parser: VtParser;
  /** Feeds text (as UTF-8) or bytes, each argument as one `process` call. */
  write(...chunks: (string | Uint8Array)[]): TestTerminal;
  /** Visible rows, trailing blanks removed, continuation cells skipped. */
  lines(): string[];
  /** Replies sent through onWriteBack, decoded as Latin-1 text. */
  replies: string[];
}

export function testTerminal(rows: number, cols: number, options?: ScreenOptions): TestTerminal {
  const screen = new TerminalScreen(rows, cols, options);
  const parser = new VtParser(screen);
  const replies: string[] = [];
  screen.onWriteBack = (bytes) => replies.push(String.fromCharCode(...bytes));
  const terminal: TestTerminal = {
    screen,
    parser,
    replies,
    write(...chunks) {
      for (const chunk of chunks)
        parser.process(typeof chunk === 'string' ? encodeUtf8(chunk) : chunk);
      return terminal;
    },
    lines() {
      return screen.getVisibleGrid().map((cells) => screen.visibleRowText(cells));
    },
  };
  return terminal;
}

/** The words of a row's own storage from cell `from` on, within the array it shares. */
export function storageOf(row: BufferLine, from = 0): Uint32Array {
  return row.data.subarray(
    row.base + from * WORDS_PER_CELL,
    row.base + row.capacity * WORDS_PER_CELL,
  );
}
