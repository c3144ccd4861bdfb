// The text to show for a failure: the core rejects with a text (a BACKEND key or a message),
// the cloud client with { code, msg }; anything else is shown as it converts.
export function errorText(error: unknown): string {
  if (typeof error === 'string') return error;
  if (typeof error === 'object' && error !== null && 'msg' in error) return String((error as { msg: unknown }).msg);
  if (error instanceof Error) return error.message;
  return String(error);
}
