import { describe, expect, it } from 'vitest';
import { commandSpecs, commandTableDump, type CommandArgs, type CommandResult } from './commands';
import nativeTable from './commands.json';

describe('typed command map', () => {
  it('matches the native command table row for row', () => {
    // commands.json is the native table's dump; regenerate it with build/command_dump.
    const ours = commandTableDump();
    expect(ours.map((row) => row.name)).toEqual(nativeTable.map((row) => row.name));
    for (const [index, row] of ours.entries()) {
      expect(row, `row ${index + 1}`).toEqual(nativeTable[index]);
    }
  });

  it('has the fixed numbers of commands and kinds', () => {
    const specs = Object.values(commandSpecs);
    expect(specs).toHaveLength(114);
    // The twelve synchronous commands, plus write_pty and the nine commands on an open
    // document, which queue their work in the order sent. The three key commands are not among
    // them: they may wait on the system keyring, so they run on the blocking pool.
    expect(specs.filter((entry) => entry.kind === 'sync')).toHaveLength(22);
  });

  it('types payloads and results from the map', () => {
    // Compile-time checks: these assignments fail to type-check if the map is wrong.
    const pty: CommandArgs<'create_pty'> = {
      rows: 24,
      cols: 80,
      pixelWidth: 0,
      pixelHeight: 0,
      cwd: null,
      channel: { toJSON: () => '__CHANNEL__:1' },
    };
    // @ts-expect-error sessionId is required
    const missing: CommandArgs<'write_pty'> = { data: [1] };
    const path: CommandResult<'application_log_path'> = null;
    expect([pty.rows, missing.data, path]).toEqual([24, [1], null]);
  });
});
