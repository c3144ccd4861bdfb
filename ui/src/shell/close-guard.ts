import { closeWindow } from './bridge';

// One slot for the whole app: while a page holds a predicate here, the title bar's close
// button asks it before closing. Pages that close the window themselves call closeWindow()
// directly and bypass the guard.
export type CloseGuard = () => Promise<boolean>;

let guard: CloseGuard | null = null;

export function setCloseGuard(predicate: CloseGuard | null): void {
  guard = predicate;
}

export function getCloseGuard(): CloseGuard | null {
  return guard;
}

// The close button's action: closes at once with an empty slot, otherwise only when the
// predicate answers true.
export async function closeThroughGuard(): Promise<void> {
  const current = guard;
  if (current && !(await current())) return;
  await closeWindow();
}
