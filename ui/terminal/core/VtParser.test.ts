import { describe, expect, it } from 'vitest';
import { MAX_CSI_PARAMS, type CsiParams, type SequenceHandler } from './SequenceHandler';
import { encodeUtf8, simpleCodePointAt } from './utf8';
import { MAX_OSC_BYTES, VtParser } from './VtParser';

type Call = (string | number | (string | number)[])[];

/** Records the parser's calls; adjacent prints are joined into one ['print', text]. */
class Recorder implements SequenceHandler {
  calls: Call[] = [];
  private text(text: string): void {
    const last = this.calls[this.calls.length - 1];
    if (last && last[0] === 'print') last[1] = (last[1] as string) + text;
    else this.calls.push(['print', text]);
  }
  printAscii(bytes: Uint8Array, start: number, end: number): number {
    let stop = start;
    while (stop < end && (bytes[stop] as number) >= 0x20 && (bytes[stop] as number) <= 0x7e) stop++;
    this.text(String.fromCharCode(...bytes.subarray(start, stop)));
    return stop;
  }
  printText(bytes: Uint8Array, start: number, end: number): number {
    let stop = start;
    for (let packed; stop < end && (packed = simpleCodePointAt(bytes, stop, end)) !== 0;) {
      this.text(String.fromCodePoint(packed >>> 4));
      stop += (packed & 3) + 1;
    }
    return stop;
  }
  printCodePoint(cp: number): void {
    this.text(String.fromCodePoint(cp));
  }
  print(cluster: string): void {
    // Clusters are kept apart so tests see where clusters end.
    this.calls.push(['cluster', cluster]);
  }
  printCluster(cps: Uint32Array, start: number, end: number): void {
    this.print(String.fromCodePoint(...cps.subarray(start, end)));
  }
  execute(code: number): void {
    this.calls.push(['execute', code]);
  }
  escDispatch(intermediates: string, final: number): void {
    this.calls.push(['esc', intermediates, String.fromCharCode(final)]);
  }
  csiDispatch(p: CsiParams, final: number): void {
    const marker = p.marker === 0 ? '' : String.fromCharCode(p.marker);
    this.calls.push(['csi', marker + p.intermediates, p.toList(), String.fromCharCode(final)]);
  }
  oscDispatch(payload: string): void {
    this.calls.push(['osc', payload]);
  }
}

function parse(...chunks: (string | Uint8Array)[]): Call[] {
  const recorder = new Recorder();
  const parser = new VtParser(recorder);
  for (const chunk of chunks) parser.process(typeof chunk === 'string' ? encodeUtf8(chunk) : chunk);
  return recorder.calls;
}

describe('control sequences', () => {
  it.each<[string, string, Call[]]>([
    [
      'text and C0 controls',
      'abc\r\n',
      [
        ['print', 'abc'],
        ['execute', 13],
        ['execute', 10],
      ],
    ],
    ['CSI with parameters', '\x1b[31;44m', [['csi', '', [31, 44], 'm']]],
    ['CSI without parameters', '\x1b[H', [['csi', '', [], 'H']]],
    ['empty parameters read as 0', '\x1b[;5H', [['csi', '', [0, 5], 'H']]],
    ['a trailing separator adds a 0', '\x1b[1;m', [['csi', '', [1, 0], 'm']]],
    ['private marker', '\x1b[?1049h', [['csi', '?', [1049], 'h']]],
    ['intermediate', '\x1b[2 q', [['csi', ' ', [2], 'q']]],
    [
      'colon sub-parameters are marked',
      '\x1b[38:2::1:2:3m',
      [['csi', '', [38, ':2', ':0', ':1', ':2', ':3'], 'm']],
    ],
    [
      'a control inside a CSI runs and the CSI goes on',
      '\x1b[10;\r20H',
      [
        ['execute', 13],
        ['csi', '', [10, 20], 'H'],
      ],
    ],
    ['ESC abandons a CSI', '\x1b[12\x1b[3A', [['csi', '', [3], 'A']]],
    [
      'ESC sequence',
      '\x1b7\x1b8',
      [
        ['esc', '', '7'],
        ['esc', '', '8'],
      ],
    ],
    ['ESC with intermediate', '\x1b(0', [['esc', '(', '0']]],
    ['OSC ended by BEL', '\x1b]2;title\x07', [['osc', '2;title']]],
    [
      'OSC ended by ST',
      '\x1b]7;file:///tmp\x1b\\x',
      [
        ['osc', '7;file:///tmp'],
        ['esc', '', '\\'],
        ['print', 'x'],
      ],
    ],
    ['OSC keeps controls and UTF-8', '\x1b]0;a\tb é\x07', [['osc', '0;a\tb é']]],
    [
      'DCS is dropped with its controls',
      '\x1bPq#0;1\n\x1b\\ok',
      [
        ['esc', '', '\\'],
        ['print', 'ok'],
      ],
    ],
    ['APC and PM are dropped', '\x1b_x\x07\x1b^y\x07z', [['print', 'z']]],
  ])('%s', (_name, input, calls) => {
    expect(parse(input)).toEqual(calls);
  });

  it('consumes a malformed CSI up to its final byte without printing it', () => {
    // A private marker after digits makes the sequence void; "h" is its final byte.
    expect(parse('\x1b[1?5hok')).toEqual([['print', 'ok']]);
    const withUtf8 = Uint8Array.from([0x1b, 0x5b, 0x31, 0x3b, 0xc3, 0xa9, 0x6d, 0x6f, 0x6b]);
    expect(parse(withUtf8)).toEqual([['print', 'ok']]);
  });

  it('ignores DEL in text', () => {
    expect(parse('a\x7fb')).toEqual([['print', 'ab']]);
  });
});

describe('bounds', () => {
  it('keeps at most MAX_CSI_PARAMS parameters and still dispatches', () => {
    const calls = parse(`\x1b[${Array.from({ length: 100 }, (_, i) => i).join(';')}m`);
    expect(calls).toHaveLength(1);
    expect((calls[0] as Call)[2]).toEqual(Array.from({ length: MAX_CSI_PARAMS }, (_, i) => i));
  });

  it('saturates a huge parameter value instead of overflowing', () => {
    expect(parse('\x1b[99999999999999999999A')).toEqual([['csi', '', [65535], 'A']]);
  });

  it('drops an OSC payload over the limit and recovers after it', () => {
    const parser = new VtParser(new Recorder());
    const recorder = parser.handler as Recorder;
    parser.process(encodeUtf8('\x1b]2;'));
    const block = new Uint8Array(64 * 1024).fill(0x61);
    for (let sent = 0; sent <= MAX_OSC_BYTES; sent += block.length) parser.process(block);
    parser.process(encodeUtf8('\x07\x1b]2;short\x07'));
    expect(recorder.calls).toEqual([['osc', '2;short']]);
  });

  it('dispatches a payload of exactly the limit whole, decoded', () => {
    const payload = new Uint8Array(MAX_OSC_BYTES).fill(0x62);
    payload.set(encodeUtf8('2;\u00e9'));
    payload.set([0xf0, 0x9f, 0x98, 0x80, 0xc3, 0x41, 0xff], MAX_OSC_BYTES - 7);
    const calls = parse('\x1b]', payload, '\x07');
    const text = (calls[0] as Call)[1] as string;
    expect([calls.length, text.slice(0, 4), text.slice(-5), text.length]).toEqual([
      1,
      '2;\u00e9b',
      '\u{1F600}\uFFFDA\uFFFD',
      MAX_OSC_BYTES - 1 - 7 + 5,
    ]);
  });
});

describe('splitting', () => {
  // Text whose clusters start with a simple character may reach the handler in different
  // pieces when split (the screen result is the same; the screen tests check that).
  const inputs = [
    '\x1b[38;5;208mhello\x1b[0m\r\n',
    '\x1b]133;D;130\x07\x1b]2;~/src\x1b\\',
    '\x1b]2;t\u00e9 \u{1F600}\x07\x1bPq#0;1\n\x1b\\x\x1b_a\x1b]\x07',
    '\u4e2d\u{1F44D}\u{1F3FD} \u{1F468}\u200D\u{1F469}\u200D\u{1F467}\u{1F1EF}\u{1F1F5}\u{1F1E9}\r',
    '\u0915\u094D\u0937\u093F\u0E01\u0E33\u2764\uFE0F x',
  ];
  it.each(inputs)('gives the same calls at every split point: %j', (input) => {
    const bytes = encodeUtf8(input);
    const whole = parse(bytes);
    for (let at = 1; at < bytes.length; at++) {
      expect(parse(bytes.subarray(0, at), bytes.subarray(at)), `split at ${at}`).toEqual(whole);
    }
  });

  // A CSI in one batch is read in one step, a split one by the state machine: both must
  // give the same parameters, whatever their form.
  const many = Array.from({ length: 40 }, (_, i) => (i % 3 === 2 ? `:${i}` : `;${i}`)).join('');
  it.each<[string, string, (string | number)[]]>([
    [
      'values at and past the cap',
      '\x1b[65534;65535;65536;655359;0065535;99999999999m',
      [65534, 65535, 65535, 65535, 65535, 65535],
    ],
    ['empty parameters', '\x1b[;;1;m', [0, 0, 1, 0]],
    ['no parameters', '\x1b[m', []],
    ['a marker alone', '\x1b[?h', [0]],
    [
      'sub-parameters',
      '\x1b[38:2::1:2:3;4:3;58:5:9m',
      [38, ':2', ':0', ':1', ':2', ':3', 4, ':3', 58, ':5', ':9'],
    ],
    [
      'colours by semicolons',
      '\x1b[1;38;5;208;48;2;0;128;255m',
      [1, 38, 5, 208, 48, 2, 0, 128, 255],
    ],
    [
      'more than MAX_CSI_PARAMS, sub-parameters among them',
      `\x1b[7${many}m`,
      [7, ...Array.from({ length: MAX_CSI_PARAMS - 1 }, (_, i) => (i % 3 === 2 ? `:${i}` : i))],
    ],
  ])('reads CSI parameters alike in one step and split: %s', (_name, input, params) => {
    const bytes = encodeUtf8(input);
    const whole = parse(bytes);
    expect(whole).toEqual([['csi', input[2] === '?' ? '?' : '', params, input.at(-1) as string]]);
    for (let at = 1; at < bytes.length; at++)
      expect(parse(bytes.subarray(0, at), bytes.subarray(at)), `split at ${at}`).toEqual(whole);
  });

  it('holds a lone heart until it knows whether VS16 follows', () => {
    expect(parse('a\u2764')).toEqual([['print', 'a']]);
    expect(parse('a\u2764', '\uFE0Fb')).toEqual([
      ['print', 'a'],
      ['cluster', '\u2764\uFE0F'],
      ['print', 'b'],
    ]);
    // A control ends the cluster: the heart is written as a character of its own.
    expect(parse('a\u2764', '\r')).toEqual([
      ['print', 'a\u2764'],
      ['execute', 13],
    ]);
  });

  it('writes a held cluster on flushPendingPrintable', () => {
    const parser = new VtParser(new Recorder());
    parser.process(encodeUtf8('\u{1F44D}'));
    expect((parser.handler as Recorder).calls).toEqual([]);
    parser.flushPendingPrintable();
    expect((parser.handler as Recorder).calls).toEqual([['print', '\u{1F44D}']]);
  });
});

describe('UTF-8', () => {
  /** All text the handler got, in order. */
  const textOf = (calls: Call[]) =>
    calls.map((c) => (c[0] === 'print' || c[0] === 'cluster' ? c[1] : `<${c[0]}>`)).join('');

  it.each<[string, number[], string]>([
    ['overlong form', [0xc0, 0xaf, 0x41], '\uFFFDA'],
    // Regression guard: text of characters of their own is decoded straight from the bytes.
    ['overlong three-byte form of a letter', [0xe0, 0x81, 0x81, 0x41], '\uFFFDA'],
    ['overlong two-byte form of a letter', [0xc1, 0x81, 0x41], '\uFFFDA'],
    ['surrogate', [0xed, 0xa0, 0x80, 0x41], '\uFFFDA'],
    ['beyond U+10FFFF', [0xf4, 0x90, 0x80, 0x80, 0x41], '\uFFFDA'],
    ['stray continuation bytes are dropped', [0x80, 0xbf, 0x41], 'A'],
    ['0xFE and 0xFF are dropped', [0xfe, 0xff, 0x41], 'A'],
    ['a cut sequence is abandoned by a control', [0xe4, 0xb8, 0x0d, 0x41], '<execute>A'],
    ['a cut sequence is abandoned by a new lead byte', [0xe4, 0xc3, 0xa9, 0x41], '\u00e9A'],
    // Regression: a CSI read in one step left the sequence open, and a continuation byte
    // after it completed a character.
    ['a cut sequence is abandoned by a CSI', [0xc3, 0x1b, 0x5b, 0x6d, 0x8e, 0x41], '<csi>A'],
    ['four-byte characters', [0xf0, 0x9f, 0x98, 0x80, 0x41], '\u{1F600}A'],
  ])('%s', (_name, bytes, expected) => {
    expect(textOf(parse(Uint8Array.from(bytes)))).toBe(expected);
  });
});
