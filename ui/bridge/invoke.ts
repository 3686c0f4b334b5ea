import { nativeBridge } from './native';

// Calls a named native command. Resolves with its JSON result; rejects with the error text
// itself (a string), as every command reports its failures.
export function invokeRaw<T = unknown>(
  cmd: string,
  args: Record<string, unknown> = {},
): Promise<T> {
  return nativeBridge().invoke(cmd, args) as Promise<T>;
}

// The text of a rejection, whatever was thrown.
export function errorText(error: unknown): string {
  if (typeof error === 'string') return error;
  if (error instanceof Error) return error.message;
  return String(error);
}
