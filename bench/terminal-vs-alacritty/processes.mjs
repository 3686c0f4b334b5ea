// Process trees and their proportional memory, read from /proc.
import { readFileSync, readdirSync } from 'node:fs';

/** Every process below `pid`, and itself. */
export function processTree(pid) {
  const children = new Map();
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
      const parent = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (!children.has(parent)) children.set(parent, []);
      children.get(parent).push(Number(entry));
    } catch {
      // Gone meanwhile.
    }
  }
  const out = [];
  const walk = (p) => {
    out.push(p);
    for (const child of children.get(p) ?? []) walk(child);
  };
  walk(pid);
  return out;
}

/**
 * Proportional set size of each process, KiB, with its name; beside it `private`, the pages it
 * wrote that no other process maps (its heaps, buffers and stacks): unlike the PSS, and unlike
 * its private clean pages, that does not move with how many other processes on the machine map
 * the same libraries.
 */
export function pssKiB(pids) {
  const rows = [];
  const field = (rollup, name) => Number(new RegExp(`^${name}:\\s+(\\d+)`, 'm').exec(rollup)?.[1] ?? 0);
  for (const pid of pids) {
    try {
      const name = readFileSync(`/proc/${pid}/comm`, 'utf8').trim();
      const rollup = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
      const pss = field(rollup, 'Pss');
      rows.push({ pid, name, pss, private: field(rollup, 'Private_Dirty') });
    } catch {
      // Gone meanwhile, or a kernel thread.
    }
  }
  return rows;
}
