import { describe, expect, it } from 'vitest';
import {
  handleTransfer,
  type Transfer,
  type TransferFile,
  type TransferTarget,
} from './handleTransfer';
import { PasteGate } from './pasteRules';

function file(name: string, type: string, bytes: number[]): TransferFile {
  return {
    name,
    type,
    size: bytes.length,
    lastModified: 5,
    arrayBuffer: () => Promise.resolve(new Uint8Array(bytes).buffer),
  };
}

function transfer(files: TransferFile[], data: Record<string, string> = {}): Transfer {
  return { files, getData: (type) => data[type] ?? '' };
}

function target(fail = false) {
  const typed: string[][] = [];
  const texts: string[] = [];
  const saved: [number[], string][] = [];
  const errors: string[] = [];
  let clock = 10_000;
  const t: TransferTarget = {
    gate: new PasteGate(() => clock),
    saveImage: (bytes, extension) => {
      saved.push([Array.from(bytes), extension]);
      return fail
        ? Promise.reject('disk full')
        : Promise.resolve(`/p/${saved.length}.${extension}`);
    },
    pastePaths: (paths) => typed.push(paths),
    pasteText: (text) => texts.push(text),
    focusInput: () => {},
    logError: (message) => errors.push(message),
  };
  return { t, typed, texts, saved, errors, tick: (ms: number) => (clock += ms) };
}

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

describe('handleTransfer', () => {
  it('saves images in order, ignores other files beside them, and types the paths once', async () => {
    const to = target();
    const files = [
      file('a.heic', 'image/heic', [1]),
      file('notes.txt', 'text/plain', [2]),
      file('b.PNG', '', [3]),
    ];
    expect(handleTransfer(transfer(files), 'paste', to.t)).toBe(true);
    expect(handleTransfer(transfer(files), 'paste', to.t)).toBe(true);
    await settle();
    expect(to.saved).toEqual([
      [[1], 'heic'],
      [[3], 'png'],
    ]);
    expect(to.typed).toEqual([['/p/1.heic', '/p/2.png']]);
    to.tick(1500);
    handleTransfer(transfer(files), 'paste', to.t);
    await settle();
    expect(to.typed).toHaveLength(2);
  });

  it('types nothing when a save fails', async () => {
    const to = target(true);
    handleTransfer(transfer([file('a.png', 'image/png', [1])]), 'drop', to.t);
    await settle();
    expect(to.typed).toEqual([]);
    expect(to.errors).toEqual(['Failed to save dropped image:']);
  });

  it('types file URLs as paths, else pastes text, else declines', () => {
    const to = target();
    const uris = transfer([], {
      'text/uri-list': 'file:///tmp/My%20Files/a.txt',
      'text/plain': 'x',
    });
    expect(handleTransfer(uris, 'drop', to.t)).toBe(true);
    expect(to.typed).toEqual([['/tmp/My Files/a.txt']]);
    expect(handleTransfer(transfer([], { text: 'two\nlines' }), 'paste', to.t)).toBe(true);
    expect(to.texts).toEqual(['two\nlines']);
    expect(handleTransfer(transfer([], { 'text/plain': ' \n ' }), 'paste', to.t)).toBe(false);
  });

  it('accepts only the first of two drops within 0.8 s', () => {
    const to = target();
    handleTransfer(transfer([], { 'text/uri-list': 'file:///a' }), 'drop', to.t);
    to.tick(700);
    handleTransfer(transfer([], { 'text/uri-list': 'file:///b' }), 'drop', to.t);
    expect(to.typed).toEqual([['/a']]);
  });
});
