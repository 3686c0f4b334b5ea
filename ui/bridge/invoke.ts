import { nativeBridge } from './native';

// Calls a named native command. Resolves with its JSON result; rejects with the error text
// itself (a string), as every command reports its failures. Outside pendra (no bridge) it
// rejects too, so that a caller's .catch also covers that case instead of a throw escaping
// into whatever timer or handler made the call.
export function invokeRaw<T = unknown>(
  cmd: string,
  args: Record<string, unknown> = {},
): Promise<T> {
  try {
    return nativeBridge().invoke(cmd, args) as Promise<T>;
  } catch (error) {
    return Promise.reject(error);
  }
}

// The text of a rejection, whatever was thrown.
export function errorText(error: unknown): string {
  if (typeof error === 'string') return error;
  if (error instanceof Error) return error.message;
  return String(error);
}
