import { Download, RefreshCw } from 'lucide-react';
import { useCallback, useEffect, useState } from 'react';
import type { UpdateCheck, UpdaterStatus } from '../../bridge/records';
import { logDiagnostic } from '../../common/diagnostics/logDiagnostic';
import { Button } from '../../common/ui/Button';
import { checkForUpdates, getUpdaterStatus, installUpdate } from '../updates';
import { Code } from './controls';

export function UpdatesSection() {
  const [status, setStatus] = useState<UpdaterStatus>();
  const [check, setCheck] = useState<UpdateCheck>();
  const [loading, setLoading] = useState(false);
  const [checking, setChecking] = useState(false);
  const [installing, setInstalling] = useState(false);
  const [error, setError] = useState('');
  const [installMessage, setInstallMessage] = useState('');

  const loadStatus = useCallback(async () => {
    setLoading(true);
    setError('');
    try {
      setStatus(await getUpdaterStatus());
    } catch (failure) {
      logDiagnostic('warn', 'updater', 'Failed to load updater status', failure);
      setError('Failed to load updater status.');
    } finally {
      setLoading(false);
    }
  }, []);
  useEffect(() => {
    // The status arrives from the native side; the effect only starts the request.
    // eslint-disable-next-line react-hooks/set-state-in-effect
    void loadStatus();
  }, [loadStatus]);

  const configured = status?.configured === true;

  const runCheck = async () => {
    setChecking(true);
    setError('');
    setInstallMessage('');
    try {
      setCheck(await checkForUpdates());
    } catch (failure) {
      logDiagnostic('warn', 'updater', 'Failed to check for updates', failure);
      setError('Failed to check for updates.');
    } finally {
      setChecking(false);
    }
  };

  const runInstall = async () => {
    setInstalling(true);
    setError('');
    try {
      const answer = await installUpdate();
      setInstallMessage(answer.message);
      if (answer.installed)
        setCheck((c) =>
          c === undefined ? c : { ...c, available: false, message: answer.message },
        );
    } catch (failure) {
      logDiagnostic('error', 'updater', 'Failed to install update', failure);
      setError('Failed to install update.');
    } finally {
      setInstalling(false);
    }
  };

  return (
    <div
      className="flex flex-col gap-3 rounded-lg border border-border p-3"
      data-testid="updates-section"
    >
      <div className="flex items-start justify-between gap-2">
        <div>
          <div className="text-sm font-medium">In-app updates</div>
          <div className="text-xs text-muted-foreground">
            Check for new signed releases and install them without rebuilding locally.
          </div>
        </div>
        <Button
          variant="ghost"
          size="icon-sm"
          title="Refresh updater status"
          disabled={loading}
          onClick={() => void loadStatus()}
        >
          <RefreshCw className={loading ? 'animate-spin' : undefined} />
        </Button>
      </div>
      <dl className="grid grid-cols-[auto_1fr] gap-x-4 gap-y-1 text-xs">
        <dt className="text-muted-foreground">Version</dt>
        <dd>{status?.currentVersion ?? '…'}</dd>
        <dt className="text-muted-foreground">Configured</dt>
        <dd>{configured ? 'Yes' : 'No'}</dd>
        {status?.source != null && (
          <>
            <dt className="text-muted-foreground">Source</dt>
            <dd data-testid="updater-source">{status.source}</dd>
          </>
        )}
        {configured && status.endpoints.length > 0 && (
          <>
            <dt className="text-muted-foreground">Feed</dt>
            <dd className="break-all">
              {status.endpoints.map((endpoint) => (
                <div key={endpoint}>{endpoint}</div>
              ))}
            </dd>
          </>
        )}
      </dl>
      {status?.message != null && status.message !== '' && (
        <div className="text-xs text-muted-foreground">{status.message}</div>
      )}
      {!configured && (
        <div className="text-xs text-muted-foreground">
          Configure the updater with either environment variables{' '}
          <Code>PENDRA_UPDATER_ENDPOINT(S)</Code> and <Code>PENDRA_UPDATER_PUBKEY</Code> or add{' '}
          <Code>updater.endpoint</Code> / <Code>updater.pubkey-file</Code> to{' '}
          <Code>~/.config/pendra/config</Code>.
        </div>
      )}
      <div className="flex gap-2">
        <Button
          variant="outline"
          size="sm"
          disabled={!configured || checking || installing}
          onClick={() => void runCheck()}
        >
          <RefreshCw className={checking ? 'animate-spin' : undefined} />
          Check for updates
        </Button>
        {check?.available === true && (
          <Button size="sm" disabled={checking || installing} onClick={() => void runInstall()}>
            <Download className={installing ? 'animate-bounce' : undefined} />
            Install update
          </Button>
        )}
      </div>
      {check !== undefined && (
        <div className="rounded-md bg-muted p-2 text-xs">
          <div className="font-medium">
            {check.available
              ? `Update available: ${check.version ?? ''}`
              : check.message !== ''
                ? check.message
                : 'You’re up to date.'}
          </div>
          {check.date != null && <div>Published: {check.date}</div>}
          {check.body != null && check.body !== '' && (
            <div className="whitespace-pre-wrap">{check.body}</div>
          )}
        </div>
      )}
      {installMessage !== '' && <div className="text-xs">{installMessage}</div>}
      {error !== '' && <div className="text-xs text-red-500">{error}</div>}
    </div>
  );
}
