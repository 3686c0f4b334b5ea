import { describe, expect, it } from 'vitest';
import { testTerminal } from '../core/testTerminal';
import { AUTO_SCROLL_MS, PanePointer, type PanePointerEvent } from './PanePointer';
import { FakeScheduler } from './testDoubles';

const W = 8;
const H = 15;
const ROWS = 5;

function pointerPane(text = '') {
  const terminal = testTerminal(ROWS, 20).write(text);
  const scheduler = new FakeScheduler();
  const writes: string[] = [];
  const log: string[] = [];
  const pointer = new PanePointer(
    {
      screen: terminal.screen,
      cellAt: (x, y) => ({
        row: Math.max(0, Math.min(ROWS - 1, Math.floor(y / H))),
        col: Math.max(0, Math.min(19, Math.floor(x / W))),
      }),
      canvasHeight: () => ROWS * H,
      writeToPty: (bytes) => writes.push(String.fromCharCode(...bytes)),
      render: () => {},
      focusInput: () => log.push('focus'),
      capture: (id) => log.push(`capture ${id}`),
      release: (id) => log.push(`release ${id}`),
    },
    scheduler,
  );
  return { terminal, screen: terminal.screen, pointer, scheduler, writes, log };
}

/** A pointer event at the middle of a cell (or at given pixels), primary button. */
function at(col: number, row: number, extra: Partial<PanePointerEvent> = {}): PanePointerEvent {
  return {
    pointerId: 1,
    button: 0,
    buttons: 1,
    x: col * W + W / 2,
    y: row * H + H / 2,
    shiftKey: false,
    detail: 1,
    preventDefault: () => {},
    ...extra,
  };
}

describe('selection', () => {
  it('selects by dragging and leaves a plain click without a selection', () => {
    const p = pointerPane('hello world');
    p.pointer.down(at(1, 0));
    p.pointer.up(at(1, 0, { buttons: 0 }));
    expect(p.screen.selection).toBeNull();
    p.pointer.down(at(0, 0));
    p.pointer.move(at(4, 0));
    p.pointer.up(at(4, 0, { buttons: 0 }));
    expect(p.screen.getSelectedText()).toBe('hello');
    expect(p.log).toEqual(['capture 1', 'release 1', 'focus', 'capture 1', 'release 1', 'focus']);
  });

  it('starts a selection inside one cell only past the three-pixel slop', () => {
    const p = pointerPane('hello');
    const down = at(0, 0, { x: 1 });
    p.pointer.down(down);
    p.pointer.move({ ...down, x: 4 });
    expect(p.screen.selection).toBeNull();
    p.pointer.move({ ...down, x: 5 });
    expect(p.screen.selection).toEqual({ startRow: 0, startCol: 0, endRow: 0, endCol: 0 });
  });

  it('selects the word under a double click', () => {
    const p = pointerPane('cat my_file2.txt');
    p.pointer.down(at(6, 0, { detail: 2 }));
    expect(p.screen.getSelectedText()).toBe('my_file2');
  });

  it('extends from the cursor with Shift+click, and from the last selection after it was dropped', () => {
    const p = pointerPane('abcdef\r\nxy');
    p.pointer.down(at(3, 0, { shiftKey: true }));
    expect(p.screen.selection).toEqual({ startRow: 1, startCol: 2, endRow: 0, endCol: 3 });
    p.pointer.up(at(3, 0, { buttons: 0 }));
    p.screen.selection = null;
    p.pointer.down(at(5, 0, { shiftKey: true }));
    expect(p.screen.selection).toEqual({ startRow: 1, startCol: 2, endRow: 0, endCol: 5 });
  });

  it('scrolls back three rows every 50 ms while a drag is above the canvas, until release', () => {
    const p = pointerPane('row\r\n'.repeat(30));
    p.pointer.down(at(2, 2));
    p.pointer.move(at(2, 2, { y: -10 }));
    expect(p.screen.viewportOffset).toBe(0);
    p.scheduler.advance(AUTO_SCROLL_MS * 3);
    expect(p.screen.viewportOffset).toBe(9);
    expect(p.screen.selection).toMatchObject({ endRow: p.screen.screenToBuffer(0), endCol: 0 });
    p.pointer.up(at(2, 0, { buttons: 0, y: -10 }));
    p.scheduler.advance(AUTO_SCROLL_MS * 3);
    expect(p.screen.viewportOffset).toBe(9);
  });
});

describe('mouse reporting', () => {
  it('reports press and release, and motion by mode', () => {
    const p = pointerPane('\x1b[?1002h\x1b[?1006h');
    p.pointer.down(at(2, 1));
    p.pointer.move(at(2, 1, { x: 2 * W + W / 2 + 1 })); // within the slop: motion report only
    p.pointer.up(at(2, 1, { buttons: 0 }));
    p.pointer.move(at(5, 1, { buttons: 0 })); // 1002: no motion without a button
    expect(p.writes).toEqual(['\x1b[<0;3;2M', '\x1b[<32;3;2M', '\x1b[<0;3;2m']);
  });

  it('reports motion without a button in mode 1003', () => {
    const p = pointerPane('\x1b[?1003h\x1b[?1006h');
    p.pointer.move(at(4, 3, { buttons: 0 }));
    expect(p.writes).toEqual(['\x1b[<35;5;4M']);
  });

  it('releases a reported press when a drag turns into a selection, and on cancel', () => {
    const p = pointerPane('\x1b[?1000h\x1b[?1006hhello');
    p.pointer.down(at(0, 0));
    p.pointer.move(at(3, 0));
    expect(p.writes).toEqual(['\x1b[<0;1;1M', '\x1b[<0;4;1m']);
    p.pointer.up(at(3, 0, { buttons: 0 }));
    p.pointer.down(at(1, 0));
    p.pointer.cancel({ pointerId: 1 });
    expect(p.writes.slice(2)).toEqual(['\x1b[<0;2;1M', '\x1b[<0;2;1m']);
  });

  it('selects instead of reporting while Shift is held', () => {
    const p = pointerPane('\x1b[?1000h\x1b[?1006hhello');
    p.pointer.down(at(4, 0, { shiftKey: true }));
    expect(p.writes).toEqual([]);
    expect(p.screen.selection).not.toBeNull();
  });
});
