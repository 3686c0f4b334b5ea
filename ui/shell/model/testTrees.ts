// Small builders for tests: trees written as v([30, 70], leaf('A'), leaf('B')) and printed back
// as "v[30,70](A,B)", so a whole tree is compared in one line.
import type { IdMaker } from './ids';
import type { Pane } from './pane';
import type { PaneSplit, PaneTree } from './paneTree';

/** Ids "<prefix>1", "<prefix>2", ... so results can be compared exactly. */
export function idSequence(prefix = 'id'): IdMaker {
  let next = 0;
  return () => `${prefix}${++next}`;
}

let fixtureSplits = 0;

export function pane(id: string, fields: Partial<Pane> = {}): Pane {
  return { id, title: id, ...fields };
}

export function leaf(id: string, fields: Partial<Pane> = {}): PaneTree {
  return { kind: 'leaf', pane: pane(id, fields) };
}

function split(
  direction: PaneSplit['direction'],
  sizes: number[],
  children: PaneTree[],
): PaneSplit {
  return { kind: 'split', id: `fixture-split-${++fixtureSplits}`, direction, children, sizes };
}

export const v = (sizes: number[], ...children: PaneTree[]): PaneSplit =>
  split('vertical', sizes, children);
export const h = (sizes: number[], ...children: PaneTree[]): PaneSplit =>
  split('horizontal', sizes, children);

/** The tree as text: pane ids for leaves, "v" or "h" with sizes for splits. */
export function shape(tree: PaneTree | undefined): string {
  if (tree === undefined) return '(none)';
  if (tree.kind === 'leaf') return tree.pane.id;
  const sizes = tree.sizes.map((s) => Number(s.toFixed(4))).join(',');
  return `${tree.direction === 'vertical' ? 'v' : 'h'}[${sizes}](${tree.children.map(shape).join(',')})`;
}

/** Freezes a record and everything it holds, so a test fails if an operation writes into it. */
export function deepFreeze<T>(value: T): T {
  if (typeof value === 'object' && value !== null && !Object.isFrozen(value)) {
    Object.freeze(value);
    for (const member of Object.values(value)) deepFreeze(member);
  }
  return value;
}
