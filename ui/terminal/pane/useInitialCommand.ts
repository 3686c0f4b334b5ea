// A command typed into a new shell once: it waits for the session to exist, then writes the
// command and a line feed. A session that never starts drops it after about 2.2 s.
import { useEffect } from 'react';
import { encodeUtf8 } from '../core/utf8';
import type { PtyOutputClient } from './PtyOutputClient';

/** The command waits this long, then looks for the session this often, this many times. */
const INITIAL_COMMAND_DELAY_MS = 150;
const INITIAL_COMMAND_POLL_MS = 50;
const INITIAL_COMMAND_POLLS = 40;

export function useInitialCommand(
  client: PtyOutputClient,
  initialCommand: string | null | undefined,
): void {
  useEffect(() => {
    if (!initialCommand) return;
    let polls = 0;
    let timer = window.setTimeout(function attempt() {
      if (client.sessionIdRef.current !== null) {
        client.writeToPty(encodeUtf8(`${initialCommand}\n`));
        return;
      }
      if (polls++ < INITIAL_COMMAND_POLLS)
        timer = window.setTimeout(attempt, INITIAL_COMMAND_POLL_MS);
    }, INITIAL_COMMAND_DELAY_MS);
    return () => window.clearTimeout(timer);
  }, [client, initialCommand]);
}
