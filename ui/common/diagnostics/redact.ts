// Secrets never reach the diagnostics ring, the application log or an exported diagnostics
// file: every text is passed through `redactSecrets` before it is stored or forwarded. It
// replaces the values the page knows to be secret (the AI key, registered by the settings
// code through `addSecretSource`) and whatever looks like a credential: `Authorization`
// header values, bearer tokens, `sk-…` keys and long hexadecimal or base64 runs that follow a
// word naming a key, token or secret.

export const REDACTED = '[redacted]';

/** A value shorter than this is not searched for: it would blank ordinary words. */
export const MIN_KNOWN_SECRET_LENGTH = 4;

const SECRET_NAME = String.raw`[A-Za-z0-9_.-]*(?:key|token|secret)[A-Za-z0-9_.-]*`;

type Replacer = (match: string, ...groups: string[]) => string;

const PATTERNS: ReadonlyArray<readonly [RegExp, Replacer]> = [
  // Authorization: Bearer abc, "authorization": "Basic abc", authorization=abc
  [
    /\b(authorization)(["']?\s*[:=]\s*["']?)(?:(bearer|basic|token|digest)\s+)?[^\s"',;]+/gi,
    (_, name: string, separator: string, scheme?: string) =>
      `${name}${separator}${scheme ? `${scheme} ` : ''}${REDACTED}`,
  ],
  [/\b(bearer)\s+[A-Za-z0-9\-._~+/]+=*/gi, (_, word: string) => `${word} ${REDACTED}`],
  [/\bsk-[A-Za-z0-9_-]{8,}/g, () => REDACTED],
  // The run must hold a digit, so that "key: keyboard_layout_settings" stays readable.
  [
    new RegExp(
      String.raw`\b(${SECRET_NAME})(["']?\s*[:=]\s*["']?|\s+)(?:[A-Fa-f0-9]{16,}|(?=[A-Za-z0-9+/_.-]*\d)[A-Za-z0-9+/_.-]{20,}={0,2})`,
      'gi',
    ),
    (_, name: string, separator: string) => `${name}${separator}${REDACTED}`,
  ],
];

type SecretSource = () => string | null | undefined;
const sources = new Set<SecretSource>();

/**
 * Registers a function that answers a secret value the page holds now (asked at every
 * redaction, so a changed key is covered at once); answers the function that removes it.
 */
export function addSecretSource(source: SecretSource): () => void {
  sources.add(source);
  return () => sources.delete(source);
}

function knownSecrets(): string[] {
  const values: string[] = [];
  for (const source of sources) {
    try {
      const value = source();
      if (typeof value === 'string' && value.trim().length >= MIN_KNOWN_SECRET_LENGTH)
        values.push(value.trim());
    } catch {
      // A source that fails has nothing to add.
    }
  }
  // Longer first, so a key that contains another is replaced whole.
  return values.sort((a, b) => b.length - a.length);
}

/**
 * The text with every known secret and credential-like run replaced by "[redacted]"; a text
 * that is a whole settings document in JSON is replaced by a note.
 */
export function redactSecrets(text: string, secrets: readonly string[] = knownSecrets()): string {
  if (text.trimStart().startsWith('{') && text.includes('aiApiKey')) {
    try {
      if (isSettingsDocument(JSON.parse(text))) return SETTINGS_DOCUMENT_OMITTED;
    } catch {
      // Not JSON after all: redacted like any text below.
    }
  }
  let out = text;
  for (const secret of secrets) {
    if (secret.length >= MIN_KNOWN_SECRET_LENGTH) out = out.split(secret).join(REDACTED);
  }
  for (const [pattern, replace] of PATTERNS) out = out.replace(pattern, replace as Replacer);
  return out;
}

const SECRET_FIELD = /key|token|secret|authorization/i;

/**
 * A settings document is recognised by the AI key field it always carries; it is never
 * written out whole, only named.
 */
export function isSettingsDocument(value: unknown): boolean {
  return (
    typeof value === 'object' &&
    value !== null &&
    !Array.isArray(value) &&
    ('aiApiKey' in value || 'apiKeyInKeychain' in value)
  );
}

export const SETTINGS_DOCUMENT_OMITTED = '[settings document omitted]';

/**
 * The JSON text (indented by two blanks) of a value for diagnostics: text fields named like
 * a key, token or secret are redacted and a settings document is replaced by a note.
 * Answers undefined when the value has no JSON form.
 */
export function diagnosticJson(value: unknown): string | undefined {
  if (isSettingsDocument(value)) return JSON.stringify(SETTINGS_DOCUMENT_OMITTED);
  return JSON.stringify(
    value,
    (key, field: unknown) => {
      if (key !== '' && isSettingsDocument(field)) return SETTINGS_DOCUMENT_OMITTED;
      if (SECRET_FIELD.test(key) && typeof field === 'string' && field !== '') return REDACTED;
      return field;
    },
    2,
  );
}
