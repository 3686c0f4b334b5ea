// Text that fills a screen with mixed attributes: bold, italic, dim, underline, strike-through,
// inverse, palette and true colours, wide characters, box drawing and operators that join
// into ligatures. Plain JavaScript without imports, so the webview benchmark can send it to the
// page as source.

export function mixedScreenText(rows, cols, seed = 1) {
  const ESC = '\x1b';
  const words = [
    'const',
    'value',
    '=>',
    'return',
    '!==',
    '中文字',
    'error:',
    '->',
    'fn()',
    '┌──┐',
    '0x1f',
    'ok',
    '<=',
    '日本',
    'path/to/file.ts',
  ];
  const styles = [
    `${ESC}[0m`,
    `${ESC}[1;31m`,
    `${ESC}[3;38;5;111m`,
    `${ESC}[2m`,
    `${ESC}[4;38;2;120;200;80m`,
    `${ESC}[7m`,
    `${ESC}[38;5;214;48;5;236m`,
    `${ESC}[9;38;2;200;100;255m`,
    `${ESC}[1;3;4m`,
    `${ESC}[48;2;30;60;90m`,
  ];
  let state = seed;
  const next = (n) => {
    state = (state * 1103515245 + 12345) % 2147483648;
    return state % n;
  };
  const lines = [];
  for (let r = 0; r < rows; r++) {
    let line = '';
    let width = 0;
    while (true) {
      const word = words[next(words.length)];
      const columns = [...word].reduce((w, ch) => w + (/[\u3000-\u9fff]/.test(ch) ? 2 : 1), 0) + 1;
      if (width + columns > cols) break;
      line += styles[next(styles.length)] + word + `${ESC}[0m `;
      width += columns;
    }
    lines.push(line);
  }
  return lines.join('\r\n');
}

/** Distinct CJK ideographs from U+4E00 on, for the atlas flood. */
export function cjkFlood(count) {
  return Array.from({ length: count }, (_, i) => String.fromCodePoint(0x4e00 + i));
}
