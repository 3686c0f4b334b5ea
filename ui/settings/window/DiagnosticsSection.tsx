import { useEffect, useState } from 'react';
import {
  clearDiagnostics,
  exportDiagnostics,
  getAppLogPath,
  getAppLogTail,
  listDiagnostics,
  type DiagnosticEntry,
} from '../../common/diagnostics/diagnostics';
import { Button } from '../../common/ui/Button';
import { Code, downloadText } from './controls';

export function DiagnosticsSection() {
  const [entries, setEntries] = useState<DiagnosticEntry[]>(() => listDiagnostics());
  const [logPath, setLogPath] = useState<string | null>(null);
  useEffect(() => {
    let live = true;
    void getAppLogPath().then((path) => live && setLogPath(path));
    return () => {
      live = false;
    };
  }, []);

  const exportLogs = async () => {
    let parsed: unknown = [];
    try {
      parsed = JSON.parse(exportDiagnostics());
    } catch {
      parsed = [];
    }
    const text = JSON.stringify(
      { entries: parsed, appLogPath: logPath, appLog: await getAppLogTail() },
      null,
      2,
    );
    downloadText('pendra-diagnostics.json', text);
  };

  const newest = entries[0];
  const count = (level: string) => entries.filter((e) => e.level === level).length;
  return (
    <div className="flex flex-col gap-3 rounded-lg border border-border p-3">
      <div>
        <div className="text-sm font-medium">Local support logs</div>
        <div className="text-xs text-muted-foreground">
          pendra keeps a small local ring buffer of renderer, PTY, config, and app errors so issues
          are easier to debug without shipping your data anywhere.
        </div>
      </div>
      <div className="flex gap-2">
        <Button variant="outline" size="sm" onClick={() => setEntries(listDiagnostics())}>
          Refresh
        </Button>
        <Button variant="outline" size="sm" onClick={() => void exportLogs()}>
          Export Logs
        </Button>
        <Button
          variant="outline"
          size="sm"
          onClick={() => {
            clearDiagnostics();
            setEntries(listDiagnostics());
          }}
        >
          Clear
        </Button>
      </div>
      <div className="grid grid-cols-3 gap-2 text-center text-xs">
        <div className="rounded-md bg-muted p-2">
          <div className="text-lg">{entries.length}</div>Total
        </div>
        <div className="rounded-md bg-muted p-2 text-red-500">
          <div className="text-lg">{count('error')}</div>Errors
        </div>
        <div className="rounded-md bg-muted p-2 text-amber-500">
          <div className="text-lg">{count('warn')}</div>Warnings
        </div>
      </div>
      {newest !== undefined ? (
        <div className="rounded-md bg-muted p-2 text-xs">
          <div className="flex justify-between gap-2">
            <span className="font-medium">{newest.message}</span>
            <span>{newest.level.toUpperCase()}</span>
          </div>
          <div className="text-muted-foreground">
            {newest.scope} · {new Date(newest.timestamp).toLocaleString()}
          </div>
          {newest.details !== undefined && (
            <pre className="mt-1 max-h-32 overflow-auto whitespace-pre-wrap">{newest.details}</pre>
          )}
        </div>
      ) : (
        <div className="text-xs text-muted-foreground">No diagnostics recorded yet.</div>
      )}
      {logPath !== null && (
        <div className="text-xs text-muted-foreground">
          Errors and warnings are also appended to <Code>{logPath}</Code>
        </div>
      )}
    </div>
  );
}
