// Where the shared stream generator is: `PENDRA_STREAMS_GEN` when set, else
// `../shared/bench/terminal-streams-gen.mjs` beside the repository this file belongs to, so the
// benchmark runs from any checkout (a worktree included) without a machine's absolute path.
import { existsSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { resolve } from 'node:path';

/** The repository this file belongs to. */
export const repository = resolve(fileURLToPath(new URL('../..', import.meta.url)));

export function streamsGenerator(env = process.env) {
  const generator = env.PENDRA_STREAMS_GEN || resolve(repository, '../shared/bench/terminal-streams-gen.mjs');
  if (!existsSync(generator)) {
    throw new Error(`stream generator not found: ${generator} (set PENDRA_STREAMS_GEN to another copy)`);
  }
  return generator;
}
