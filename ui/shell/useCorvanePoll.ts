// The shell's poll of corvane's agents: marks the current workspace's tabs and gives the banner
// text for waiting agents that have no tab here.
import { useEffect, useState, type MutableRefObject } from 'react';
import { invoke } from '../bridge/commands';
import type { CorvaneAgent } from '../bridge/records';
import { applyCorvaneAgents, startCorvanePoll } from './model/corvanePoll';
import type { WindowState } from './model/windowState';

/** corvane's agents, or the empty list when the call fails for any reason. */
export function fetchCorvaneAgents(): Promise<CorvaneAgent[]> {
  return invoke('corvane_agents').catch(() => []);
}

export function useCorvanePoll(
  stateRef: MutableRefObject<WindowState>,
  apply: (change: (state: WindowState) => WindowState) => void,
): string | undefined {
  const [banner, setBanner] = useState<string>();
  useEffect(
    () =>
      startCorvanePoll({
        fetchAgents: fetchCorvaneAgents,
        onAgents: (agents) => {
          const step = applyCorvaneAgents(stateRef.current, agents);
          apply(() => step.state);
          setBanner(step.banner);
        },
      }),
    [stateRef, apply],
  );
  return banner;
}
