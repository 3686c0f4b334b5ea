import { describe, expect, it } from 'vitest';
import { cn } from './cn';

describe('cn', () => {
  it.each([
    [['px-2', 'px-4'], 'px-4'],
    [['px-2 py-1', false, undefined, null, 'text-sm'], 'px-2 py-1 text-sm'],
    [['h-8 bg-primary', { 'bg-destructive': true, hidden: false }], 'h-8 bg-destructive'],
    [['p-4', 'px-2'], 'p-4 px-2'],
  ] as const)('%j → %j', (inputs, want) => {
    expect(cn(...inputs)).toBe(want);
  });
});
