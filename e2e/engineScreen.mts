// The screen the terminal engine shows after a file's bytes, in node: prints the visible rows
// (as the pane's test hook reads them) as JSON. Newlines are sent as the pseudo-terminal sends
// them (a carriage return before each line feed), since the file reaches the pane through one.
//
//   npx tsx e2e/engineScreen.mts FILE ROWS COLS        (from ui/, where tsx is installed)
import { readFileSync } from 'node:fs';
import { testTerminal } from '../ui/terminal/core/testTerminal';

const [file, rows, cols] = process.argv.slice(2);
const bytes = readFileSync(file as string);
const translated: number[] = [];
for (const byte of bytes) {
  if (byte === 0x0a) translated.push(0x0d);
  translated.push(byte);
}
const terminal = testTerminal(Number(rows), Number(cols));
terminal.write(Uint8Array.from(translated));
terminal.parser.flushPendingPrintable();
process.stdout.write(JSON.stringify(terminal.lines()));
