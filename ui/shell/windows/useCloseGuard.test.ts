import { expect, it } from 'vitest';
import { closeRequestOutcome } from './useCloseGuard';

it('lets one close through after the shell confirmed it, then checks again', () => {
  const confirmed = { current: true };
  expect(closeRequestOutcome(confirmed)).toBe('close');
  expect(confirmed.current).toBe(false);
  expect(closeRequestOutcome(confirmed)).toBe('check');
});
