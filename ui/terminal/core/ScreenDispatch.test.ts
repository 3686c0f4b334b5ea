import { describe, expect, it } from 'vitest';
import { testTerminal } from './testTerminal';
import { encodeUtf8 } from './utf8';
import { LINK_SWEEP_INTERVAL_MS, MAX_LINKS_TOTAL, MAX_LINK_LENGTH } from './LinkTable';

const CSI = '\x1b[';
const OSC = '\x1b]';

describe('replies', () => {
  it.each<[string, string, string[]]>([
    ['status', `${CSI}5n`, ['\x1b[0n']],
    ['cursor position', `${CSI}5;10H${CSI}6n`, ['\x1b[5;10R']],
    ['cursor position with the ? marker', `${CSI}2;3H${CSI}?6n`, ['\x1b[2;3R']],
    [
      'cursor position in origin mode counts from the region',
      `${CSI}3;8r${CSI}?6h${CSI}2;1H${CSI}6n`,
      ['\x1b[2;1R'],
    ],
    ['device attributes', `${CSI}c${CSI}0c`, ['\x1b[?1;2c', '\x1b[?1;2c']],
    ['secondary device attributes get the same answer', `${CSI}>c`, ['\x1b[?1;2c']],
    ['device attributes with another parameter', `${CSI}1c`, []],
    ['a device-control request is not answered', '\x1bP$qm\x1b\\', []],
    ['colour queries are not answered', `${OSC}11;?\x07`, []],
  ])('%s', (_name, input, replies) => {
    expect(testTerminal(10, 20).write(input).replies).toEqual(replies);
  });

  it('sends nothing when no hook is set', () => {
    const t = testTerminal(2, 2);
    t.screen.onWriteBack = null;
    expect(() => t.write(`${CSI}6n`)).not.toThrow();
  });
});

describe('operating-system commands', () => {
  it('sets the title from OSC 0 and 2, cleaned of controls, and ignores an empty one', () => {
    const t = testTerminal(1, 1);
    const titles: string[] = [];
    t.screen.onTitleChange = (title) => titles.push(title);
    t.write(
      `${OSC}2;~/src\x07`,
      `${OSC}0; a\x01b\u{FFFD} \x1b\\`,
      `${OSC}2;\x01\x02\x07`,
      `${OSC}1;icon\x07`,
    );
    expect(titles).toEqual(['~/src', 'ab']);
    expect(t.screen.title).toBe('ab');
  });

  it.each<[string, string]>([
    ['file://host/Users/a%20b', '/Users/a b'],
    ['file:///tmp', '/tmp'],
    ['file://host', 'file://host'],
    ['/plain/path', '/plain/path'],
    ['file://h/100%', '/100%'],
  ])('OSC 7 %s gives %s', (text, cwd) => {
    const t = testTerminal(1, 1);
    const seen: string[] = [];
    t.screen.onCwdChange = (value) => seen.push(value);
    t.write(`${OSC}7;${text}\x1b\\`, 'x');
    expect([t.screen.cwd, seen]).toEqual([cwd, [cwd]]);
    expect(t.lines()).toEqual(['x']);
  });

  it('links the cells written inside OSC 8', () => {
    const t = testTerminal(1, 8).write(`a${OSC}8;id=1;https://example.com\x07link${OSC}8;;\x07b`);
    expect([0, 1, 4, 5].map((col) => t.screen.getUrlAt(0, col))).toEqual([
      '',
      'https://example.com',
      'https://example.com',
      '',
    ]);
    expect(t.screen.getVisibleGrid()[0]![2]!.attrs.url).toBe('https://example.com');
  });

  // Addresses used to be kept whole while their row lived: 300 distinct 1 MB addresses
  // held 300 MB.
  it('bounds one link address and all of them together', () => {
    const t = testTerminal(2, 8).write(`${OSC}8;;https://a/${'x'.repeat(MAX_LINK_LENGTH)}\x07long`);
    t.write(`${OSC}8;;https://short\x07s`);
    expect([0, 4].map((col) => t.screen.getUrlAt(0, col))).toEqual(['', 'https://short']);

    let clock = 0;
    const many = testTerminal(2, 8, { now: () => clock });
    many.screen.maxScrollback = 2000;
    const address = (i: number) => `https://a/${i}/`.padEnd(7000, 'x');
    for (let i = 0; i < 700; i++) many.write(`${OSC}8;;${address(i)}\x07link\r\n`);
    const held = new Set<string>();
    for (let row = 0; row < many.screen.bufferLength; row++) {
      const url = many.screen.getLine(row)?.urlAt(0);
      if (url) held.add(url);
    }
    const total = [...held].reduce((sum, url) => sum + url.length, 0);
    expect(total).toBeLessThanOrEqual(MAX_LINKS_TOTAL);
    expect(held.has(address(0)) && !held.has(address(699))).toBe(true);
    // Once the rows holding them are gone, new addresses are taken again.
    many.screen.clearScreen();
    clock += LINK_SWEEP_INTERVAL_MS;
    many.write(`${OSC}8;;${address(700)}\x07link`);
    expect(many.screen.getUrlAt(0, 0)).toBe(address(700));
  }, 30000);

  it('records OSC 133 marks with exit codes', () => {
    const t = testTerminal(5, 10).write(
      `${OSC}133;A\x07$ ls\r\n`,
      `${OSC}133;D;130\x07`,
      `${OSC}133;X\x07`,
      `${OSC}133;D;abc\x07`,
      `${OSC}133;B\x07`,
    );
    expect(t.screen.promptMarkers).toEqual([
      { row: 0, type: 'A' },
      { row: 1, type: 'D', exitCode: 130 },
      { row: 1, type: 'D' },
      { row: 1, type: 'B' },
    ]);
    expect(t.screen.isAtPrompt()).toBe(true);
  });

  it('keeps the newest 500 marks past 1000', () => {
    const t = testTerminal(2, 2);
    for (let i = 0; i < 1001; i++) t.write(`${OSC}133;A\x07`);
    expect(t.screen.promptMarkers).toHaveLength(500);
  });
});

describe('graphic rendition', () => {
  const cell = (input: string) =>
    testTerminal(1, 4).write(input, 'x').screen.getVisibleGrid()[0]![0]!;

  it.each<[string, string, object]>([
    [
      '16 colours',
      `${CSI}31;44m`,
      { fg: { type: 'indexed', index: 1 }, bg: { type: 'indexed', index: 4 } },
    ],
    [
      'bright colours',
      `${CSI}91;102m`,
      { fg: { type: 'indexed', index: 9 }, bg: { type: 'indexed', index: 10 } },
    ],
    ['256 colours', `${CSI}38;5;208m`, { fg: { type: 'indexed', index: 208 } }],
    ['direct colour', `${CSI}48;2;1;2;3m`, { bg: { type: 'rgb', r: 1, g: 2, b: 3 } }],
    [
      'colon direct colour with colour space',
      `${CSI}38:2::10:20:30m`,
      { fg: { type: 'rgb', r: 10, g: 20, b: 30 } },
    ],
    [
      'colon direct colour without colour space',
      `${CSI}38:2:10:20:30m`,
      { fg: { type: 'rgb', r: 10, g: 20, b: 30 } },
    ],
    ['colon 256 colours', `${CSI}48:5:17m`, { bg: { type: 'indexed', index: 17 } }],
    [
      'underline colour is consumed',
      `${CSI}58:2::1:2:3;1m`,
      { fg: { type: 'default' }, attrs: { bold: true } },
    ],
    [
      'underline colour, semicolon form',
      `${CSI}58;5;3;7m`,
      { fg: { type: 'default' }, attrs: { inverse: true } },
    ],
    [
      'an incomplete 38 is skipped and the rest read',
      `${CSI}38;5m`,
      { attrs: { dim: false, italic: false }, fg: { type: 'default' } },
    ],
    [
      'a palette index out of range is ignored',
      `${CSI}31;38;5;300m`,
      { fg: { type: 'indexed', index: 1 } },
    ],
    [
      'an incomplete direct colour: its values are read as codes',
      `${CSI}38;2;1;2m`,
      { fg: { type: 'default' }, attrs: { bold: true, dim: true } },
    ],
    [
      'a direct colour with a value out of range is ignored, its values consumed',
      `${CSI}44;48;2;1;300;3;4m`,
      {
        bg: { type: 'indexed', index: 4 },
        attrs: { bold: false, italic: false, underline: true },
      },
    ],
    [
      'codes after extended colours are read',
      `${CSI}38;5;208;1;48;2;1;2;3;4m`,
      {
        fg: { type: 'indexed', index: 208 },
        bg: { type: 'rgb', r: 1, g: 2, b: 3 },
        attrs: { bold: true, dim: false, underline: true },
      },
    ],
    ['default colours', `${CSI}31;44;39;49m`, { fg: { type: 'default' }, bg: { type: 'default' } }],
    [
      'reset',
      `${CSI}1;3;4;7;9;2m${CSI}m`,
      {
        attrs: {
          bold: false,
          italic: false,
          underline: false,
          inverse: false,
          strikethrough: false,
          dim: false,
        },
      },
    ],
  ])('%s', (_name, input, expected) => {
    expect(cell(input)).toMatchObject(expected);
  });

  it('turns attributes on and off', () => {
    expect(cell(`${CSI}1;2;3;4;7;9m`).attrs).toMatchObject({
      bold: true,
      dim: true,
      italic: true,
      underline: true,
      inverse: true,
      strikethrough: true,
    });
    expect(cell(`${CSI}1;2;3;4;7;9;22;23;24;27;29m`).attrs).toMatchObject({
      bold: false,
      dim: false,
      italic: false,
      underline: false,
      inverse: false,
      strikethrough: false,
    });
  });

  it.each<[string, string, boolean]>([
    ['4:3 underlines', `${CSI}4:3m`, true],
    ['4:0 removes the underline', `${CSI}4m${CSI}4:0m`, false],
    ['an underline colour alone keeps the underline', `${CSI}4:3m${CSI}58:2::1:2:3m`, true],
    ['sub-parameters of other codes are not read as codes', `${CSI}1:4m`, false],
    ['a marked SGR is ignored', `${CSI}?4m`, false],
  ])('%s', (_name, input, underline) => {
    expect(cell(input).attrs.underline).toBe(underline);
  });

  it('sets modifyOtherKeys with CSI > 4 ; n m and reports the change', () => {
    const t = testTerminal(1, 1);
    let changes = 0;
    t.screen.onModeChange = () => changes++;
    t.write(`${CSI}>4;2m`, `${CSI}>4;2m`, `${CSI}>4m`);
    expect([t.screen.modifyOtherKeys, changes]).toEqual([0, 2]);
  });
});

describe('modes', () => {
  it.each<[string, string, string, unknown]>([
    ['application cursor keys', `${CSI}?1h`, 'applicationCursorKeys', true],
    ['cursor hidden', `${CSI}?25l`, 'cursorHidden', true],
    ['focus reporting', `${CSI}?1004h`, 'focusReporting', true],
    ['SGR mouse', `${CSI}?1006h`, 'mouseSgr', true],
    ['bracketed paste', `${CSI}?2004h`, 'bracketedPaste', true],
    ['several modes at once', `${CSI}?1000;1006h`, 'mouseMode', 1000],
    ['resetting 1000 ends 1002 too', `${CSI}?1002h${CSI}?1000l`, 'mouseMode', 0],
    ['insert mode', `${CSI}4h`, 'insertMode', true],
    ['cursor style', `${CSI}4 q`, 'cursorShape', 'underline'],
    ['cursor style blink', `${CSI}5 q`, 'cursorBlink', true],
    ['unknown cursor style changes nothing', `${CSI}9 q`, 'cursorShape', null],
  ])('%s', (_name, input, field, value) => {
    expect(testTerminal(2, 2).write(input).screen[field as 'mouseMode']).toEqual(value);
  });

  it('calls onModeChange for cursor keys and bracketed paste', () => {
    const t = testTerminal(1, 1);
    let changes = 0;
    t.screen.onModeChange = () => changes++;
    t.write(`${CSI}?1h${CSI}?2004h${CSI}?25l`);
    expect(changes).toBe(2);
  });

  it('ends synchronized output by itself after a second', () => {
    let now = 1000;
    const t = testTerminal(1, 1, { now: () => now });
    t.write(`${CSI}?2026h`);
    now += 999;
    expect(t.screen.syncRendering).toBe(true);
    t.screen.dirty = false;
    now += 1;
    expect(t.screen.syncRendering).toBe(false);
    expect(t.screen.dirty).toBe(true);
    t.write(`${CSI}?2026h`);
    expect(t.screen.syncRendering).toBe(true);
    t.write(`${CSI}?2026l`);
    expect(t.screen.syncRendering).toBe(false);
  });
});

describe('cursor save and restore', () => {
  it.each<[string, string]>([
    ['ESC 7 / ESC 8', '\x1b7'],
    ['CSI s / CSI u', `${CSI}s`],
    ['mode 1048', `${CSI}?1048h`],
  ])('%s', (_name, save) => {
    const restore = { '\x1b7': '\x1b8', [`${CSI}s`]: `${CSI}u`, [`${CSI}?1048h`]: `${CSI}?1048l` }[
      save
    ];
    const t = testTerminal(3, 5).write(`${CSI}2;3H`, save, `${CSI}H`, restore as string, 'x');
    expect(t.lines()).toEqual(['', '  x', '']);
  });

  it('CSI u with a private marker is a keyboard-protocol request and does not move the cursor', () => {
    const t = testTerminal(3, 5).write(
      `${CSI}2;3H${CSI}s${CSI}H`,
      `${CSI}>1u${CSI}?u${CSI}<u${CSI}=1;1u`,
      'x',
    );
    expect(t.lines()).toEqual(['x', '', '']);
  });

  it('restoring without a save changes nothing', () => {
    expect(testTerminal(2, 4).write(`${CSI}2;2H${CSI}u`, 'x').lines()).toEqual(['', ' x']);
  });
});

describe('repeat, resets', () => {
  it('REP repeats the preceding character, also a cluster', () => {
    expect(testTerminal(1, 10).write(`ab${CSI}3b`).lines()).toEqual(['abbbb']);
    expect(testTerminal(1, 10).write(`中${CSI}2b`).lines()).toEqual(['中中中']);
    expect(testTerminal(1, 10).write(`e\u0301${CSI}b`, '\r').lines()).toEqual(['e\u0301e\u0301']);
  });

  // REP used to drop a mark that came before a zero-width code point, and to give a
  // different screen when the input was cut after its first byte.
  it('REP repeats the whole cell, marks included, however the input is split', () => {
    const cases: [string, number[], string][] = [
      ['mark then zero-width space', [...encodeUtf8('e\u0301\u200b')], 'e\u0301\u200b'],
      [
        'mark then vowel jamo after a stray byte',
        [0xff, 0x61, 0xcc, 0x81, 0xe1, 0x85, 0xa1],
        'a\u0301\u1161',
      ],
      ['emoji with a skin tone', [...encodeUtf8('\u{1F44D}\u{1F3FD}')], '\u{1F44D}\u{1F3FD}'],
    ];
    for (const [name, bytes, cell] of cases) {
      const input = Uint8Array.from([...bytes, 0x1b, 0x5b, 0x62]);
      for (let cut = 0; cut <= input.length; cut++) {
        const t = testTerminal(1, 10).write(input.subarray(0, cut), input.subarray(cut));
        expect(t.lines(), `${name}, cut after byte ${cut}`).toEqual([cell + cell]);
      }
    }
  });

  it('REP after a control or another sequence repeats nothing', () => {
    expect(testTerminal(2, 10).write(`a\r\n${CSI}3b`).lines()).toEqual(['a', '']);
    expect(testTerminal(1, 10).write(`a${CSI}1m${CSI}3b`).lines()).toEqual(['a']);
  });

  it('RIS goes back to the main screen, clears it and resets modes, keeping the scrollback', () => {
    const t = testTerminal(2, 10).write('old\r\nline\r\nshown');
    t.write(
      `${CSI}?1049h${CSI}?2004h${CSI}?1003h${CSI}2;2r${CSI}31m\x1b(0${CSI}?25l${CSI}4h${CSI}3g`,
    );
    t.write('\x1bc', 'qx');
    expect(t.lines()).toEqual(['qx', '']);
    expect(t.screen.scrollbackLength).toBe(1);
    const s = t.screen;
    expect([
      s.isAltScreen,
      s.bracketedPaste,
      s.mouseMode,
      s.scrollBottom,
      s.cursorHidden,
      s.insertMode,
    ]).toEqual([false, false, 0, 2, false, false]);
    expect(s.getVisibleGrid()[0]![0]!.fg).toEqual({ type: 'default' });
    expect(s.tabStops.has(8)).toBe(true);
  });

  it('DECSTR resets modes and rendition but keeps the text', () => {
    const t = testTerminal(2, 10).write(
      `text${CSI}1;31m${CSI}?25l${CSI}4h${CSI}?6h${CSI}?7l\x1b(0`,
    );
    t.write(`${CSI}!p`, `${CSI}2;1Hq`);
    expect(t.lines()).toEqual(['text', 'q']);
    const s = t.screen;
    expect([s.cursorHidden, s.insertMode, s.originMode, s.autoWrap]).toEqual([
      false,
      false,
      false,
      true,
    ]);
    expect(s.getVisibleGrid()[1]![0]!.attrs.bold).toBe(false);
  });
});
