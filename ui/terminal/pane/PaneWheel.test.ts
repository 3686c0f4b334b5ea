import { describe, expect, it } from 'vitest';
import { testTerminal } from '../core/testTerminal';
import { PaneWheel, type WheelEventLike } from './PaneWheel';
import { FakeScheduler } from './testDoubles';

const CELL = 15;
const LINE = 1;

function wheelPane(setup: string) {
  const terminal = testTerminal(10, 40).write(setup);
  const scheduler = new FakeScheduler();
  const writes: string[] = [];
  let scrolled = 0;
  const wheel = new PaneWheel(
    {
      screen: terminal.screen,
      cellHeight: () => CELL,
      elementHeight: () => 10 * CELL,
      cellAt: (x, y) => ({ row: Math.floor(y / CELL), col: Math.floor(x / 8) }),
      writeToPty: (bytes) => writes.push(String.fromCharCode(...bytes)),
      viewportScrolled: () => scrolled++,
    },
    scheduler,
  );
  const frames = (n: number) => {
    for (let i = 0; i < n; i++) scheduler.runFrame();
  };
  return { terminal, wheel, writes, frames, scrolled: () => scrolled };
}

const notch = (deltaY: number, extra: Partial<WheelEventLike> = {}): WheelEventLike => ({
  deltaX: 0,
  deltaY,
  deltaMode: LINE,
  shiftKey: false,
  x: 16,
  y: 30,
  ...extra,
});
const fling = (deltaY: number): WheelEventLike => ({ ...notch(deltaY), deltaMode: 0 });

describe('wheel on the alternate screen without mouse reporting', () => {
  it('sends one arrow per notch of three lines', () => {
    const p = wheelPane('\x1b[?1049h');
    expect(p.wheel.handle(notch(3))).toBe(true);
    expect(p.wheel.handle(notch(-3))).toBe(true);
    p.frames(3);
    expect(p.writes).toEqual(['\x1b[A']); // the upward notch replaced the downward one
  });

  it('sends at most two arrows a frame and never more than eight pending', () => {
    const p = wheelPane('\x1b[?1049h');
    for (let i = 0; i < 10; i++) p.wheel.handle(fling(300));
    p.frames(1);
    expect(p.writes).toEqual(['\x1b[B\x1b[B']);
    p.frames(10);
    expect(p.writes.join('')).toBe('\x1b[B'.repeat(8));
  });

  it('drops pending arrows when the program leaves the alternate screen', () => {
    const p = wheelPane('\x1b[?1049h');
    p.wheel.handle(fling(600));
    p.frames(1);
    p.terminal.write('\x1b[?1049l');
    p.frames(5);
    expect(p.writes).toEqual(['\x1b[B\x1b[B']);
  });

  it('leaves sideways scrolling alone', () => {
    const p = wheelPane('\x1b[?1049h');
    expect(p.wheel.handle({ ...notch(1), deltaX: 5 })).toBe(false);
  });
});

describe('wheel with mouse reporting', () => {
  it('reports one wheel button a frame at the cell under the pointer, at most four pending', () => {
    const p = wheelPane('\x1b[?1000h\x1b[?1006h');
    for (let i = 0; i < 3; i++) p.wheel.handle(fling(450)); // ten rows each
    p.frames(1);
    expect(p.writes).toEqual(['\x1b[<65;3;3M']);
    p.frames(10);
    expect(p.writes).toHaveLength(4);
    p.wheel.handle(notch(-3));
    p.frames(1);
    expect(p.writes[4]).toBe('\x1b[<64;3;3M');
  });

  it('drops pending reports when reporting is switched off', () => {
    const p = wheelPane('\x1b[?1000h\x1b[?1006h');
    p.wheel.handle(fling(600));
    p.terminal.write('\x1b[?1000l');
    p.frames(3);
    expect(p.writes).toEqual([]);
  });

  it('scrolls history instead while Shift is held', () => {
    const p = wheelPane('\x1b[?1000h' + 'line\r\n'.repeat(30));
    expect(p.wheel.handle(notch(-3, { shiftKey: true }))).toBe(true);
    p.frames(2);
    expect(p.writes).toEqual([]);
    expect(p.terminal.screen.viewportOffset).toBe(3);
  });
});

describe('wheel on the main screen', () => {
  it('scrolls history by the pixel delta, at most twelve rows an event, and redraws', () => {
    const p = wheelPane('line\r\n'.repeat(40));
    p.wheel.handle(fling(-20 * CELL));
    expect(p.terminal.screen.viewportOffset).toBe(12);
    p.wheel.handle(fling(-CELL / 2));
    expect(p.terminal.screen.viewportPixelOffset).toBeCloseTo(CELL / 2);
    expect(p.scrolled()).toBe(2);
    p.wheel.handle(fling(100 * CELL)); // twelve rows down: half a row above the live screen
    expect([p.terminal.screen.viewportOffset, p.terminal.screen.viewportPixelOffset]).toEqual([
      0,
      CELL / 2,
    ]);
    p.wheel.handle(fling(100 * CELL));
    expect(p.wheel.handle(fling(CELL))).toBe(true); // at the bottom: consumed, nothing moves
    expect(p.scrolled()).toBe(4);
  });
});
