// The one dial for what an AI request costs, and the pure text helpers that keep every part
// of the assistant inside it: a token estimate, a collapse of repeated and progress lines, and
// a cut to a token count that says how much it left out. Nothing here touches the network or
// storage. Lengths are string lengths (UTF-16 code units), as the page counts them.
import type { AiContextBudget } from '../settings/SettingsDocument';

export interface ContextBudget {
  /** The whole assembled context. */
  totalTokens: number;
  screenTokens: number;
  historyTokens: number;
  /** Results of lookups and probes. */
  lookupTokens: number;
  /** One tool result handed back to a model. */
  toolResultTokens: number;
  /** How many tools a model is offered. */
  maxTools: number;
}

export const CONTEXT_BUDGETS: Readonly<Record<AiContextBudget, Readonly<ContextBudget>>> =
  Object.freeze({
    compact: Object.freeze({
      totalTokens: 1200,
      screenTokens: 400,
      historyTokens: 350,
      lookupTokens: 300,
      toolResultTokens: 800,
      maxTools: 8,
    }),
    balanced: Object.freeze({
      totalTokens: 2500,
      screenTokens: 900,
      historyTokens: 700,
      lookupTokens: 600,
      toolResultTokens: 1500,
      maxTools: 14,
    }),
    generous: Object.freeze({
      totalTokens: 6000,
      screenTokens: 2200,
      historyTokens: 1600,
      lookupTokens: 1200,
      toolResultTokens: 3000,
      maxTools: 24,
    }),
  });

/**
 * The budget of a preset name. A local model server always gets the compact one: its context
 * window is small and a long prompt makes it slow; an unknown name gets the balanced one.
 */
export function budgetFor(preset: string | undefined, isLocal: boolean): ContextBudget {
  if (isLocal) return CONTEXT_BUDGETS.compact;
  if (preset !== undefined && Object.prototype.hasOwnProperty.call(CONTEXT_BUDGETS, preset))
    return CONTEXT_BUDGETS[preset as AiContextBudget];
  return CONTEXT_BUDGETS.balanced;
}

/** About four characters of English or code make one token for the providers' tokenisers. */
const CHARS_PER_TOKEN = 4;

export function estimateTokens(text: string): number {
  return Math.ceil(text.length / CHARS_PER_TOKEN);
}

export function tokensToChars(tokens: number): number {
  return tokens * CHARS_PER_TOKEN;
}

// Bar and bracket decoration around a progress figure: white space and [ ] ( ) | = # > . - * _
const DECORATION = String.raw`[\s\[\]()|=#>.\-*_]*`;
const PROGRESS_SHAPES: readonly RegExp[] = [
  new RegExp(String.raw`^${DECORATION}\d{1,3}(?:\.\d+)?%${DECORATION}$`),
  new RegExp(String.raw`^${DECORATION}\d+/\d+${DECORATION}$`),
  /^[-\\|/]$/, // a spinner frame
  /^[\u2800-\u28FF\s]+$/, // braille spinners
  /^[.\s]+$/,
  /^\s*[█░▒▓■□]+\s*\d*%?\s*$/,
];

/** A line that only shows progress: a percentage, a count, a spinner frame or a bar. */
export function isProgressLine(line: string): boolean {
  const trimmed = line.trim();
  return trimmed !== '' && PROGRESS_SHAPES.some((shape) => shape.test(trimmed));
}

/**
 * Terminal text without progress lines, with each run of equal lines folded into the line
 * and a note of the repeats, and each run of blank lines folded into one.
 */
export function collapseText(text: string): string {
  const kept: string[] = [];
  let previous: string | undefined;
  let occurrences = 0;
  let blanksInRow = 0;
  const endRun = () => {
    if (previous !== undefined && occurrences > 1)
      kept.push(`… previous line repeated ${occurrences - 1} more times`);
    occurrences = 0;
  };
  for (const raw of text.split('\n')) {
    const line = raw.trimEnd();
    if (line === '') {
      endRun();
      previous = undefined;
      blanksInRow++;
      if (blanksInRow === 1) kept.push('');
      continue;
    }
    blanksInRow = 0;
    // A progress line between two equal lines does not break their run.
    if (isProgressLine(line)) continue;
    if (line === previous) {
      occurrences++;
      continue;
    }
    endRun();
    kept.push(line);
    previous = line;
    occurrences = 1;
  }
  endRun();
  return kept.join('\n').trim();
}

export type TrimMode = 'head' | 'tail' | 'edges';

/** Even a tiny budget keeps this much text: less tells a model nothing. */
const MIN_KEPT_CHARS = 64;

/**
 * The text cut to about `tokens` tokens, keeping its head, its tail or both edges, with a
 * marker that says how many characters were left out. The count is written with the digit
 * grouping of `locale` (the user's locale when not given).
 */
export function trimToTokens(
  text: string,
  tokens: number,
  mode: TrimMode = 'tail',
  locale?: string,
): string {
  const limit = tokensToChars(tokens);
  if (text.length <= limit) return text;
  const format = new Intl.NumberFormat(locale);
  const marker = (omitted: number) => `\n… ${format.format(omitted)} characters omitted …\n`;
  const keptLength = Math.max(MIN_KEPT_CHARS, limit - marker(text.length).length);
  // The floor of 64 characters can reach past a short text: then nothing would be left out.
  if (keptLength >= text.length) return text;
  const omitted = text.length - keptLength;
  switch (mode) {
    case 'head':
      return text.slice(0, keptLength) + marker(omitted);
    case 'edges': {
      const half = Math.floor(keptLength / 2);
      return text.slice(0, half) + marker(text.length - 2 * half) + text.slice(text.length - half);
    }
    default:
      return marker(omitted).trimStart() + text.slice(text.length - keptLength);
  }
}

/** `collapseText`, then `trimToTokens`. */
export function compactAndTrim(
  text: string,
  tokens: number,
  mode: TrimMode = 'tail',
  locale?: string,
): string {
  return trimToTokens(collapseText(text), tokens, mode, locale);
}
