// parseUnifiedDiff in node on the 5,000-file, 200,000-line diff: milliseconds per parse.
//   cd ui && npx tsx ../bench/git-diff-panel/parse.mts
import { parseUnifiedDiff } from "../../ui/agents/git/parseUnifiedDiff";
import { makeBigDiff } from "./bigDiff.mjs";

const ROUNDS = 10;
const { text, remove } = makeBigDiff();
try {
  const times: number[] = [];
  let files = 0;
  let changed = 0;
  for (let round = 0; round < ROUNDS; round++) {
    const start = performance.now();
    const parsed = parseUnifiedDiff(text);
    times.push(performance.now() - start);
    files = parsed.length;
    changed = parsed.reduce(
      (sum, file) => sum + file.additions + file.deletions,
      0,
    );
  }
  times.sort((a, b) => a - b);
  const mib = (text.length / (1 << 20)).toFixed(1);
  console.log(
    `diff: ${files} files, ${changed} changed lines, ${mib} MiB of text`,
  );
  console.log(
    `parse in node: median ${times[ROUNDS >> 1]?.toFixed(1)} ms, best ${times[0]?.toFixed(1)} ms, worst ${times[ROUNDS - 1]?.toFixed(1)} ms (${ROUNDS} rounds)`,
  );
} finally {
  remove();
}
