// The pill at the top of the window naming the agents that wait for the user and have no tab in
// this window. It takes no pointer input, so clicks reach what lies beneath.
import { toRgba } from '../model/chromeColors';

const amber = '#f5a623';

export function AgentBanner({
  text,
  titleBar,
  titleBarText,
}: {
  text: string | undefined;
  titleBar: string;
  titleBarText: string;
}) {
  if (text === undefined) return null;
  return (
    <div
      role="status"
      data-testid="agent-banner"
      className="pointer-events-none fixed left-1/2 flex -translate-x-1/2 items-center"
      style={{
        top: 8,
        zIndex: 60,
        gap: 8,
        padding: '5px 11px',
        borderRadius: 6,
        background: toRgba(titleBar, 0.96),
        border: `1px solid ${toRgba(amber, 0.35)}`,
        color: titleBarText,
        fontSize: 11.5,
        boxShadow: '0 4px 14px rgba(0,0,0,0.35)',
      }}
    >
      <span className="shrink-0 rounded-full" style={{ width: 6, height: 6, background: amber }} />
      <span>{text}</span>
    </div>
  );
}
