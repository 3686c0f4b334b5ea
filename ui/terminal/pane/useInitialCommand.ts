// A command typed into a new shell once: it waits for the session to exist, then writes the
// command and a line feed. A session that never starts drops it after about 2.2 s. A prompt
// text goes the same way without the line feed and waits for the first prompt as well (about
// 10 s at most; then it is typed ahead), so a shell that clears typed-ahead input at start does
// not lose it: it stands on the prompt line until Enter.
import { useEffect, useRef } from 'react';
import { commandForPrompt } from '../commands/commandText';
import { encodeUtf8 } from '../core/utf8';
import type { PtyOutputClient } from './PtyOutputClient';

/** The command waits this long, then looks for the session this often, this many times. */
const INITIAL_COMMAND_DELAY_MS = 150;
const INITIAL_COMMAND_POLL_MS = 50;
const INITIAL_COMMAND_POLLS = 40;
const PROMPT_TEXT_POLLS = 200;

export function useInitialCommand(
  client: PtyOutputClient,
  initialCommand: string | null | undefined,
  initialPromptText?: string | null,
  atPrompt: () => boolean = () => true,
): void {
  const atPromptRef = useRef(atPrompt);
  atPromptRef.current = atPrompt;
  useEffect(() => {
    const text = initialCommand
      ? `${initialCommand}\n`
      : initialPromptText
        ? commandForPrompt(initialPromptText)
        : '';
    if (text === '') return;
    const waitsForPrompt = !initialCommand;
    const limit = waitsForPrompt ? PROMPT_TEXT_POLLS : INITIAL_COMMAND_POLLS;
    let polls = 0;
    let timer = window.setTimeout(function attempt() {
      const started = client.sessionIdRef.current !== null;
      if (started && (!waitsForPrompt || atPromptRef.current() || polls >= limit)) {
        client.writeToPty(encodeUtf8(text));
        return;
      }
      if (polls++ < limit) timer = window.setTimeout(attempt, INITIAL_COMMAND_POLL_MS);
    }, INITIAL_COMMAND_DELAY_MS);
    return () => window.clearTimeout(timer);
  }, [client, initialCommand, initialPromptText]);
}
