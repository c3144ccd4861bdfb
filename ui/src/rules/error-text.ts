import { coreErrorText } from '../shell/core-errors';

// The text to show for a failure, in the current UI language: the core rejects with a text
// (a BACKEND key, a fixed message or an operating-system text), the cloud client with
// { code, msg } whose msg is already translated; anything else is shown as it converts.
export function errorText(error: unknown): string {
  if (typeof error === 'string') return coreErrorText(error);
  if (typeof error === 'object' && error !== null && 'msg' in error) return String(error.msg);
  if (error instanceof Error) return error.message;
  return String(error);
}
