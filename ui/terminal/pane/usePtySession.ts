// React glue over PtyOutputClient: one client per pane, started when the pane mounts and torn
// down when it goes (a development double mount starts a second session on the same screen).
import { useEffect, useMemo, useState } from 'react';
import { getSettings } from '../../settings/settingsStore';
import { invoke } from '../../bridge/commands';
import { Channel } from '../../bridge/channel';
import { logDiagnostic } from '../../common/diagnostics/logDiagnostic';
import type { TerminalScreen } from '../core/TerminalScreen';
import { pageScheduler } from './PaneScheduler';
import { PtyOutputClient, type PtyClientDependencies, type PtyExit } from './PtyOutputClient';

export interface PtySession {
  state: TerminalScreen;
  writeToPty(bytes: Uint8Array): void;
  interruptOutputBacklog(): void;
  resizePty(rows: number, cols: number, pixelWidth?: number, pixelHeight?: number): void;
  setRenderCallback(callback: (() => void) | null): void;
  setOnExit(callback: ((exit: PtyExit) => void) | null): void;
  setRawOutputCallback(callback: ((bytes: Uint8Array) => void) | null): void;
  setActivityCallback(callback: (() => void) | null): void;
  sessionIdRef: { readonly current: string | null };
  error: string | null;
  clearError(): void;
  /** The client itself, for the pane's own bookkeeping (backlog, test hook). */
  client: PtyOutputClient;
}

/** The page's bridge, clock and diagnostics. */
export function pagePtyDependencies(): PtyClientDependencies {
  return {
    // Every terminal command takes a payload object; the generic call cannot see that for
    // a command name that is itself generic.
    invoke: (command, args) => invoke(command, ...([args] as never)),
    createChannel: (onmessage) => {
      const channel = new Channel(onmessage);
      // The client gives each piece of output back once it has been parsed.
      channel.returnsData = true;
      return channel;
    },
    scheduler: pageScheduler,
    logDiagnostic,
    commandDurationThreshold: () => getSettings().commandDurationThreshold,
  };
}

export function usePtySession(
  rows: number,
  cols: number,
  cwd: string | null = null,
  onCwdChange?: (cwd: string) => void,
  dependencies: () => PtyClientDependencies = pagePtyDependencies,
): PtySession {
  // Inputs are fixed at first use.
  const [client] = useState(() => new PtyOutputClient({ rows, cols, cwd }, dependencies()));
  const [error, setError] = useState<string | null>(null);

  useEffect(() => {
    client.setCwdChangeCallback(onCwdChange ?? null);
  }, [client, onCwdChange]);

  useEffect(() => {
    const stop = client.onErrorChange(setError);
    client.start();
    return () => {
      stop();
      client.teardown();
    };
  }, [client]);

  return useMemo(
    () => ({
      state: client.screen,
      writeToPty: (bytes) => client.writeToPty(bytes),
      interruptOutputBacklog: () => client.interruptOutputBacklog(),
      resizePty: (r, c, pixelWidth, pixelHeight) => client.resizePty(r, c, pixelWidth, pixelHeight),
      setRenderCallback: (callback) => client.setRenderCallback(callback),
      setOnExit: (callback) => client.setOnExit(callback),
      setRawOutputCallback: (callback) => client.setRawOutputCallback(callback),
      setActivityCallback: (callback) => client.setActivityCallback(callback),
      sessionIdRef: client.sessionIdRef,
      error,
      clearError: () => client.clearError(),
      client,
    }),
    [client, error],
  );
}
