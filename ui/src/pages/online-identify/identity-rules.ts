import { CLINIC_ID, LAB_ID, type OnlineInstallSoftware } from '../../shell/commands';
import type { FolderBefore } from '../../shell/install-folder';

export const LAB_IDENTITY = 1;
export const CLINIC_IDENTITY = 2;
export type Identity = typeof LAB_IDENTITY | typeof CLINIC_IDENTITY;

// A laboratory installs no clinic application and a clinic no laboratory application; the
// other items keep their order.
export function itemsForIdentity(items: readonly OnlineInstallSoftware[], identity: Identity): OnlineInstallSoftware[] {
  const dropped = identity === LAB_IDENTITY ? CLINIC_ID : LAB_ID;
  return items.filter((item) => item.id !== dropped);
}

// The navigation state the online selection page hands over, read defensively: a page
// reached some other way has no items, and no folder to put back.
export function readIdentityState(state: unknown): {
  items: OnlineInstallSoftware[];
  language: string;
  folderBefore: FolderBefore;
} {
  const value = (state ?? {}) as { items?: unknown; language?: unknown; folderBefore?: unknown };
  return {
    items: Array.isArray(value.items) ? (value.items as OnlineInstallSoftware[]) : [],
    language: typeof value.language === 'string' ? value.language : '',
    folderBefore: typeof value.folderBefore === 'string' ? value.folderBefore : null,
  };
}

const IDENTITY_ORDER: readonly Identity[] = [LAB_IDENTITY, CLINIC_IDENTITY];

// The identity the arrow keys move to from the focused card, as in any radio group: right
// and down go to the next card, left and up to the previous one, wrapping round. Other keys
// move nowhere (null).
export function identityAfterArrow(key: string, focused: Identity): Identity | null {
  const step = key === 'ArrowRight' || key === 'ArrowDown' ? 1 : key === 'ArrowLeft' || key === 'ArrowUp' ? -1 : 0;
  if (step === 0) return null;
  const at = IDENTITY_ORDER.indexOf(focused);
  return IDENTITY_ORDER[(at + step + IDENTITY_ORDER.length) % IDENTITY_ORDER.length];
}
