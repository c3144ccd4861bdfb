// Browser keys and mouse buttons that would reload the page, open developer tools or leave
// the current page. Tab and Shift+Tab stay: they are how a keyboard user moves through the
// page, both ways.

export interface KeyLike {
  key: string;
  ctrlKey: boolean;
  shiftKey: boolean;
}

const BLOCKED_FUNCTION_KEYS = new Set(['F3', 'F5', 'F7', 'F12']);

export function isBlockedKey(event: KeyLike): boolean {
  const key = event.key.toLowerCase();
  if (BLOCKED_FUNCTION_KEYS.has(event.key)) return true;
  if (key === 'r' && event.ctrlKey) return true;
  if (key === 'i' && event.ctrlKey && event.shiftKey) return true;
  return false;
}

// The back and forward side buttons.
export function isBlockedMouseButton(button: number): boolean {
  return button === 3 || button === 4;
}

function swallow(event: Event): void {
  event.preventDefault();
  event.stopPropagation();
}

// Installs the blocking on the whole window (capture phase, so nothing inside sees the
// swallowed events); returns the function that removes it.
export function installInputBlocking(target: Window = window): () => void {
  const onKeyDown = (event: KeyboardEvent) => {
    if (isBlockedKey(event)) swallow(event);
  };
  const onMouseUp = (event: MouseEvent) => {
    if (isBlockedMouseButton(event.button)) swallow(event);
  };
  const onContextMenu = (event: MouseEvent) => event.preventDefault();
  target.addEventListener('keydown', onKeyDown, true);
  target.addEventListener('mouseup', onMouseUp, true);
  target.addEventListener('contextmenu', onContextMenu, true);
  return () => {
    target.removeEventListener('keydown', onKeyDown, true);
    target.removeEventListener('mouseup', onMouseUp, true);
    target.removeEventListener('contextmenu', onContextMenu, true);
  };
}
