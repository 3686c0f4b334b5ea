// Streaming throughput of the assistant's provider clients. A stand-in on loopback sends one
// long answer as fast as it can; the assistant's streamChat and the provider's official
// client read the same answer in the same run. Prints tokens (answer pieces) per second, MiB
// per second and the time to the first token, the median of several runs.
import { performance } from "node:perf_hooks";
import { readWithOfficialClient } from "../../ui/ai/testSupport/officialClients.ts";
import { configureProviderTransport } from "../../ui/ai/providerTransport.ts";
import { streamChat } from "../../ui/ai/streamChat.ts";
import {
  startAnthropicStandIn,
  startOpenAiStandIn,
  type ScriptedTurn,
} from "../../ui/ai/testSupport/providerStandIns.ts";

function option(name: string, fallback: number): number {
  const at = process.argv.indexOf(`--${name}`);
  const value = at === -1 ? Number.NaN : Number(process.argv[at + 1]);
  return Number.isFinite(value) && value > 0 ? value : fallback;
}
const tokens = option("tokens", 100_000);
const runs = option("runs", 5);
const KEY = "bench-key-0123456789";

// Pieces of the sizes models stream: a word, a space, punctuation, now and then a non-ASCII one.
const words = [
  "The",
  " quick",
  " brown",
  " fox",
  ",",
  " jumps",
  " über",
  " the",
  " lazy",
  " dog",
  ".",
  " 🙂",
  "\n",
];
const turn: ScriptedTurn = {
  text: Array.from(
    { length: tokens },
    (_, i) => words[i % words.length] as string,
  ),
};
const answerBytes = Buffer.byteLength(turn.text.join(""));

interface Measure {
  firstMs: number;
  totalMs: number;
  count: number;
}

async function timed(
  read: (onToken: () => void) => Promise<void>,
): Promise<Measure> {
  const start = performance.now();
  let first = 0;
  let count = 0;
  await read(() => {
    if (count++ === 0) first = performance.now() - start;
  });
  return { firstMs: first, totalMs: performance.now() - start, count };
}

const median = (values: number[]) =>
  [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)] as number;

function report(label: string, measures: Measure[]) {
  const total = median(measures.map((m) => m.totalMs));
  const first = median(measures.map((m) => m.firstMs));
  const count = measures[0]?.count ?? 0;
  console.log(
    `${label.padEnd(34)} ${String(count).padStart(8)} tokens  ${((count / total) * 1000).toFixed(0).padStart(9)} tokens/s  ${(answerBytes / 1048576 / (total / 1000)).toFixed(1).padStart(6)} MiB/s  first token ${first.toFixed(1).padStart(6)} ms`,
  );
  if (count !== tokens)
    console.log(`  ! expected ${tokens} tokens, read ${count}`);
}

async function bench(provider: "anthropic" | "openai") {
  const standIn = await (
    provider === "anthropic" ? startAnthropicStandIn : startOpenAiStandIn
  )(() => turn, { key: KEY });
  const restore = configureProviderTransport({
    webFetch: fetch,
    endpoints: { [provider]: standIn.url },
  });
  const ours: Measure[] = [];
  const sdk: Measure[] = [];
  // One warm-up run of each, then the runs interleaved so both see the same machine.
  for (let run = 0; run <= runs; run++) {
    const oursRun = await timed(
      (onToken) =>
        new Promise<void>((resolve, reject) => {
          void streamChat({
            provider,
            model: "bench",
            apiKey: KEY,
            projectId: "",
            messages: [{ role: "user", content: "go" }],
            context: "",
            signal: new AbortController().signal,
            callbacks: {
              onToken,
              onDone: resolve,
              onError: (message) => reject(new Error(message)),
            },
          });
        }),
    );
    const sdkRun = await timed((onToken) =>
      readWithOfficialClient(provider, standIn.url, KEY, onToken),
    );
    if (run > 0) {
      ours.push(oursRun);
      sdk.push(sdkRun);
    }
  }
  report(`${provider}: streamChat`, ours);
  report(`${provider}: official client`, sdk);
  restore();
  await standIn.close();
}

console.log(
  `ai-stream: ${tokens} tokens (${(answerBytes / 1048576).toFixed(1)} MiB of text) per answer, median of ${runs} runs, node ${process.version}`,
);
await bench("anthropic");
await bench("openai");
