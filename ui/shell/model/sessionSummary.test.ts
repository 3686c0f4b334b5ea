import { describe, expect, it } from 'vitest';
import { sessionSummarySpec } from './sessionSummary';

describe('the mirrored session summary', () => {
  it('names the commands, the first folder and at most eight milestones', () => {
    const desc = sessionSummarySpec({
      title: 'api server',
      directories: ['/home/me/api', '/tmp'],
      commandCount: 12,
      milestones: ['a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i'],
    });
    expect(desc.id).toBe('session-handoff');
    expect(desc.title).toBe('api server');
    expect(desc.description).toBe(
      '12 commands in /home/me/api \n\nNotable:\n· a\n· b\n· c\n· d\n· e\n· f\n· g\n· h',
    );
    expect(desc.actions).toEqual([{ id: 'close', label: 'Close', primary: true }]);
  });

  it('falls back to "Session summary" and leaves out what the facts do not name', () => {
    const desc = sessionSummarySpec({ directories: [], commandCount: 0, milestones: [] });
    expect(desc.title).toBe('Session summary');
    expect(desc.description).toBe('0 commands');
  });
});
