// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { ProjectMemoryStore } from '../../ai/projectMemory';
import { memoryStatsLine, ProjectMemorySection } from './ProjectMemorySection';

function fakeMemory(projects: number, tokens: number) {
  const state = { projects, tokens };
  const memory = {
    projectMemoryStats: vi.fn(async (options: { enabled: boolean }) =>
      options.enabled ? { ...state } : { projects: 0, tokens: 0 },
    ),
    forgetAllProjects: vi.fn(async () => {
      state.projects = 0;
      state.tokens = 0;
    }),
  };
  return { memory, store: memory as unknown as ProjectMemoryStore };
}

describe('the project memory section', () => {
  afterEach(cleanup);

  it.each([
    [0, 0, 30, 'Nothing remembered yet.'],
    [1, 12, 30, '1 project, about 12 tokens of cached context. Kept for 30 days.'],
    [3, 12345, 7, '3 projects, about 12,345 tokens of cached context. Kept for 7 days.'],
  ])('%i projects, %i tokens, %i days: %s', (projects, tokens, days, line) => {
    expect(memoryStatsLine(projects, tokens, days)).toBe(line);
  });

  it('shows what is remembered and forgets it all', async () => {
    const { memory, store } = fakeMemory(2, 5000);
    render(
      <ProjectMemorySection
        settings={{ rememberProjects: true, projectMemoryDays: 30 }}
        memory={store}
        write={vi.fn()}
      />,
    );
    await waitFor(() =>
      expect(screen.getByTestId('project-memory-stats').textContent).toBe(
        '2 projects, about 5,000 tokens of cached context. Kept for 30 days.',
      ),
    );
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Forget all' })));
    await waitFor(() =>
      expect(screen.getByTestId('project-memory-stats').textContent).toBe(
        'Nothing remembered yet.',
      ),
    );
    expect(memory.forgetAllProjects).toHaveBeenCalledTimes(1);
    expect((screen.getByRole('button', { name: 'Forget all' }) as HTMLButtonElement).disabled).toBe(
      true,
    );
  });

  it('turning it off writes the setting and forgets everything', async () => {
    const { memory, store } = fakeMemory(2, 5000);
    const write = vi.fn();
    render(
      <ProjectMemorySection
        settings={{ rememberProjects: true, projectMemoryDays: 30 }}
        memory={store}
        write={write}
      />,
    );
    fireEvent.click(screen.getByRole('switch', { name: 'Remember projects' }));
    expect(write).toHaveBeenCalledWith({ rememberProjects: false });
    expect(memory.forgetAllProjects).toHaveBeenCalledTimes(1);
  });

  it('shows no line while it is off', () => {
    const { store } = fakeMemory(2, 5000);
    render(
      <ProjectMemorySection
        settings={{ rememberProjects: false, projectMemoryDays: 30 }}
        memory={store}
        write={vi.fn()}
      />,
    );
    expect(screen.queryByTestId('project-memory-stats')).toBeNull();
  });
});
