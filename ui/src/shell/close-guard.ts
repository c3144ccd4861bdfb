import { closeWindow } from './bridge';
import { getInstallSession } from './commands';
import { confirmDialog } from './feedback';

// One slot for the whole app: while a page holds a predicate here, the title bar's close
// button (and the window manager's close) asks it before closing. Pages that close the
// window themselves call closeWindow() directly and bypass the guard.
export type CloseGuard = () => Promise<boolean>;

let guard: CloseGuard | null = null;

export function setCloseGuard(predicate: CloseGuard | null): void {
  guard = predicate;
}

export function getCloseGuard(): CloseGuard | null {
  return guard;
}

// Whether the core runs an install session. A core that cannot answer is not holding the
// window: the user still gets to close it.
async function coreSessionRunning(): Promise<boolean> {
  try {
    return (await getInstallSession()).state === 'running';
  } catch {
    return false;
  }
}

// With no page guard the core is asked as well: a session starts before the install page
// takes the slot, and a close in that moment would leave the installer running unseen.
async function mayClose(): Promise<boolean> {
  const current = guard;
  if (current) return current();
  if (!(await coreSessionRunning())) return true;
  return confirmDialog({ title: 'TITLE.WARN_BOX', content: 'WARN.INSTALLATION_IN_PROGRESS' });
}

// The close button's action: closes when the page's guard, or with an empty slot the
// running session's question, agrees; otherwise at once.
export async function closeThroughGuard(): Promise<void> {
  if (!(await mayClose())) return;
  await closeWindow();
}
