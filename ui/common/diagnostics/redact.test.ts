import { afterEach, describe, expect, it } from 'vitest';
import { addSecretSource, diagnosticJson, redactSecrets } from './redact';

const HEX = 'deadbeefcafef00d1234567890abcdef';
const B64 = 'QWxhZGRpbjpvcGVuIHNlc2FtZQ9xYz0rL2Zvbw==';

describe('redactSecrets', () => {
  it.each([
    ['Authorization: Bearer abc.def-ghi', 'Authorization: Bearer [redacted]'],
    ['"authorization":"Basic dXNlcjpwYXNz"', '"authorization":"Basic [redacted]"'],
    ['authorization=opaque123', 'authorization=[redacted]'],
    ['fetch failed with bearer eyJhbGciOi.J9.x', 'fetch failed with bearer [redacted]'],
    ['key sk-ant-api03-AbCdEf0123456789 refused', 'key [redacted] refused'],
    ['sk-proj_0123456789abcdef', '[redacted]'],
    [`api_key=${HEX}`, 'api_key=[redacted]'],
    [`"accessToken": "${B64}"`, '"accessToken": "[redacted]"'],
    [`client secret ${HEX}`, 'client secret [redacted]'],
    [`?access_token=${B64}&x=1`, '?access_token=[redacted]&x=1'],
    ['token eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.c2ln', 'token [redacted]'],
    ['{"theme":"dark","aiApiKey":"short"}', '[settings document omitted]'],
    // Ordinary text stays readable.
    ['sk-learn is a package', 'sk-learn is a package'],
    ['key: keyboard_layout_settings_name', 'key: keyboard_layout_settings_name'],
    ['token expired after 30 seconds', 'token expired after 30 seconds'],
    [
      'Failed to create PTY session: Session not found: 7',
      'Failed to create PTY session: Session not found: 7',
    ],
  ])('%s', (input, expected) => {
    expect(redactSecrets(input, [])).toBe(expected);
  });

  it('replaces a known secret value wherever it stands, however it looks', () => {
    expect(
      redactSecrets('sent hunter2-plain to host; again: hunter2-plain', ['hunter2-plain']),
    ).toBe('sent [redacted] to host; again: [redacted]');
    // A value too short to be a key is not searched for.
    expect(redactSecrets('a b c', ['a'])).toBe('a b c');
  });
});

describe('secret sources', () => {
  let stop: (() => void) | undefined;
  afterEach(() => stop?.());

  it('asks the registered sources at every redaction, so a changed key is covered at once', () => {
    let key = 'first-key-value';
    stop = addSecretSource(() => key);
    expect(redactSecrets('x first-key-value')).toBe('x [redacted]');
    key = 'second-key-value';
    expect(redactSecrets('x first-key-value second-key-value')).toBe(
      'x first-key-value [redacted]',
    );
  });
});

describe('diagnosticJson', () => {
  it('never writes a settings document whole and redacts secret-named fields', () => {
    const settings = { theme: 'dark', aiApiKey: 'plain-key-123', fontSize: 13 };
    expect(diagnosticJson(settings)).toBe('"[settings document omitted]"');
    expect(JSON.parse(diagnosticJson({ saving: settings, attempt: 2 }) ?? '')).toEqual({
      saving: '[settings document omitted]',
      attempt: 2,
    });
    expect(JSON.parse(diagnosticJson({ apiKey: 'x', refreshToken: 'y', name: 'n' }) ?? '')).toEqual(
      {
        apiKey: '[redacted]',
        refreshToken: '[redacted]',
        name: 'n',
      },
    );
  });
});
