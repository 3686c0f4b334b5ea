// The Account panel of the settings window: links the application to an account of the web
// service with the device-code flow, shows the linked account and unlinks it.
import { Copy, Loader2 } from 'lucide-react';
import { useEffect, useRef, useState } from 'react';
import { Button } from '../common/ui/Button';
import { serviceOrigin } from '../remote/serviceOrigin';
import { Section, SETTINGS_FLUSH_EVENT } from '../settings/window/controls';
import type { DeviceFlow, DeviceLogin } from './deviceLogin';
import type { LinkedAccount } from './linkedAccount';
import {
  getLinkedAccount,
  openVerificationUrl,
  startDeviceFlow,
  startPolling,
  unlinkAccount,
} from './pageAccount';

export type AccountPhase = 'idle' | 'starting' | 'polling' | 'error';

/** What the panel uses of the account module; tests hand in a fake. */
export interface AccountPanelApi extends Omit<DeviceLogin, 'pollDeviceFlow'> {
  getLinkedAccount(): Promise<LinkedAccount | null>;
  unlinkAccount(): void;
}

const PAGE_API: AccountPanelApi = {
  getLinkedAccount,
  unlinkAccount,
  startDeviceFlow,
  startPolling,
  openVerificationUrl,
};

const messageOf = (error: unknown, fallback: string) =>
  error instanceof Error && error.message !== '' ? error.message : fallback;

/** Whole seconds left until `expiresAt`, as minutes, a colon and two-digit seconds. */
export function timeLeftText(expiresAt: number, nowMs: number): string {
  const left = Math.max(0, expiresAt - Math.floor(nowMs / 1000));
  return `${Math.floor(left / 60)}:${String(left % 60).padStart(2, '0')}`;
}

function serviceHost(): string {
  try {
    return new URL(serviceOrigin()).host;
  } catch {
    return serviceOrigin();
  }
}

export function AccountPanel({ api = PAGE_API }: { api?: AccountPanelApi }) {
  const [account, setAccount] = useState<LinkedAccount | null>(null);
  const [flow, setFlow] = useState<DeviceFlow | null>(null);
  const [phase, setPhase] = useState<AccountPhase>('idle');
  const [error, setError] = useState('');
  // Each press of "Link Account" is one attempt; Cancel and closing the panel end it, so
  // answers of an ended attempt change nothing.
  const attempt = useRef(0);
  const cancelPolling = useRef<(() => void) | null>(null);

  const endAttempt = () => {
    attempt.current += 1;
    cancelPolling.current?.();
    cancelPolling.current = null;
  };

  useEffect(() => {
    let open = true;
    api.getLinkedAccount().then(
      (linked) => open && linked !== null && setAccount(linked),
      () => {},
    );
    return () => {
      open = false;
      endAttempt();
    };
  }, [api]);

  // The clock of the countdown: read when the flow starts, then every second while waiting.
  const [now, setNow] = useState(0);
  const polling = phase === 'polling' && flow !== null;
  useEffect(() => {
    if (!polling) return undefined;
    const timer = setInterval(() => setNow(Date.now()), 1000);
    return () => clearInterval(timer);
  }, [polling]);

  const link = async () => {
    endAttempt();
    const mine = attempt.current;
    const current = () => attempt.current === mine;
    setPhase('starting');
    setError('');
    try {
      const started = await api.startDeviceFlow();
      if (!current()) return;
      setNow(Date.now());
      setFlow(started);
      setPhase('polling');
      await api.openVerificationUrl(started.verificationUrl, started.userCode);
      if (!current()) return;
      cancelPolling.current = api.startPolling(
        started.deviceCode,
        started.expiresAt,
        (linked) => {
          if (!current()) return;
          cancelPolling.current = null;
          setAccount(linked);
          setFlow(null);
          setPhase('idle');
        },
        (message) => {
          if (!current()) return;
          cancelPolling.current = null;
          setError(message);
          setPhase('error');
          setFlow(null);
        },
      );
    } catch (failure) {
      if (!current()) return;
      setError(messageOf(failure, 'Failed to start linking'));
      setPhase('error');
      setFlow(null);
    }
  };

  const cancel = () => {
    endAttempt();
    setFlow(null);
    setPhase('idle');
  };

  // Closing the settings window only hides it, so the panel stays; the wait ends with it.
  useEffect(() => {
    if (!polling) return undefined;
    const onClose = () => {
      endAttempt();
      setFlow(null);
      setPhase('idle');
    };
    document.addEventListener(SETTINGS_FLUSH_EVENT, onClose);
    return () => document.removeEventListener(SETTINGS_FLUSH_EVENT, onClose);
  }, [polling]);

  if (account !== null) {
    return (
      <Section label="Linked Account">
        <div className="flex flex-col gap-3 text-sm" data-testid="account-panel">
          <div className="min-w-0">
            <div className="truncate font-semibold" data-testid="account-username">
              {account.username}
            </div>
            <div className="text-muted-foreground" data-testid="account-email">
              {account.email}
            </div>
            <div className="text-xs text-muted-foreground">
              Linked {new Date(account.linkedAt).toLocaleDateString()}
            </div>
          </div>
          <hr className="border-border" />
          <p className="text-muted-foreground">
            Your account enables future features like cloud sync and remote terminals.
          </p>
          <Button
            variant="outline"
            className="self-start"
            onClick={() => {
              endAttempt();
              api.unlinkAccount();
              setAccount(null);
              setPhase('idle');
            }}
          >
            Unlink Account
          </Button>
        </div>
      </Section>
    );
  }

  if (polling) {
    return (
      <Section label="Link Account">
        <div className="flex flex-col gap-3 text-sm" data-testid="account-panel">
          <p>Enter this code on the pendra website:</p>
          <div className="flex items-center gap-2">
            <span
              className="font-mono text-2xl font-bold tracking-[0.3em] select-all"
              data-testid="account-user-code"
            >
              {flow.userCode}
            </span>
            <Button
              size="icon-sm"
              variant="ghost"
              aria-label="Copy the code"
              onClick={() => void navigator.clipboard?.writeText(flow.userCode).catch(() => {})}
            >
              <Copy className="size-3.5" />
            </Button>
          </div>
          <p className="flex items-center gap-2" data-testid="account-waiting">
            <Loader2 className="size-3.5 animate-spin" />
            Waiting for approval... ({timeLeftText(flow.expiresAt, now)})
          </p>
          <p className="text-xs text-muted-foreground">
            A browser window should have opened. If not, visit {serviceHost()}/auth/device
          </p>
          <Button variant="outline" className="self-start" onClick={cancel}>
            Cancel
          </Button>
        </div>
      </Section>
    );
  }

  return (
    <Section label="Account">
      <div className="flex flex-col gap-3 text-sm" data-testid="account-panel">
        <p className="text-muted-foreground">
          Link your {serviceHost()} account to enable future features like cloud sync and remote
          terminals. This is optional.
        </p>
        {error !== '' && (
          <p
            className="rounded-md border border-destructive/50 bg-destructive/10 p-2 text-destructive"
            data-testid="account-error"
          >
            {error}
          </p>
        )}
        <Button className="self-start" disabled={phase === 'starting'} onClick={() => void link()}>
          {phase === 'starting' ? (
            <>
              <Loader2 className="size-3.5 animate-spin" />
              Starting...
            </>
          ) : (
            'Link Account'
          )}
        </Button>
      </div>
    </Section>
  );
}
