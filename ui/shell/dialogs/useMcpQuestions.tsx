// The window's side of pendra's MCP server: answers its questions about panes and screens at
// once, and puts its consent questions to the person, one at a time, in a dialog naming the
// agent, the tab and the pane. The shell calls the hook once and draws `element`.
import { useCallback, useEffect, useRef, useState, type ReactNode } from 'react';
import { invoke } from '../../bridge/commands';
import { listen } from '../../bridge/events';
import { DescribedDialog } from '../components/DescribedDialog';
import type { DescribedDialogSpec } from '../model/describedDialog';
import {
  answerMcpAsk,
  mcpConsentDialog,
  parseMcpAsk,
  type McpAnswer,
  type McpShellView,
} from '../model/mcpAnswers';

export const mcpAskEvent = 'pendra://mcp-ask';

interface ConsentQuestion {
  readonly id: number;
  readonly dialog: DescribedDialogSpec;
}

function send(answer: McpAnswer) {
  // The server may have stopped waiting (a time-out, a closed connection); nothing to do then.
  const args = 'error' in answer ? { id: answer.id, error: answer.error } : answer;
  invoke('mcp_answer', args).catch(() => {});
}

/** `view` gives the shell's state at the moment a question arrives. */
export function useMcpQuestions(view: () => McpShellView): { element: ReactNode } {
  const viewRef = useRef(view);
  useEffect(() => {
    viewRef.current = view;
  });
  const [consents, setConsents] = useState<readonly ConsentQuestion[]>([]);

  useEffect(
    () =>
      listen(mcpAskEvent, (event) => {
        const question = parseMcpAsk(event.payload);
        if (question === undefined) return;
        const current = viewRef.current();
        if (question.kind !== 'consent') {
          send(answerMcpAsk(question, current));
          return;
        }
        const dialog = mcpConsentDialog(question, current);
        if (dialog !== undefined) setConsents((queue) => [...queue, { id: question.id, dialog }]);
      }),
    [],
  );

  const first = consents[0];
  const onAnswer = useCallback(
    (actionId: string) => {
      if (first === undefined) return;
      setConsents((queue) => queue.filter((q) => q.id !== first.id));
      send({ id: first.id, result: { allow: actionId === 'allow' } });
    },
    [first],
  );

  return {
    element: <DescribedDialog key={first?.id} desc={first?.dialog} onAnswer={onAnswer} />,
  };
}
