import { useEffect, useState } from 'react';
import { errorText, invokeRaw } from './bridge/invoke';
import { hasNativeBridge } from './bridge/native';

interface Capabilities {
  platform: string;
}

// The first page: it shows that the native side answers. The workspace shell replaces it.
export function App() {
  const [status, setStatus] = useState('connecting…');

  useEffect(() => {
    if (!hasNativeBridge()) {
      setStatus('not running inside pendra');
      return;
    }
    invokeRaw<Capabilities>('dev_preview_capabilities')
      .then((answer) => setStatus(`ready on ${answer.platform}`))
      .catch((error: unknown) => setStatus(errorText(error)));
  }, []);

  return (
    <main className="flex h-full flex-col items-center justify-center gap-2 bg-neutral-950 text-neutral-200">
      <div className="font-mono text-lg">pendra</div>
      <div data-testid="bridge-status" className="text-xs text-neutral-400">
        {status}
      </div>
    </main>
  );
}
