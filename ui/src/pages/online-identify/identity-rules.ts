import { CLINIC_ID, LAB_ID, type OnlineInstallSoftware } from '../../shell/commands';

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
// reached some other way has no items.
export function readIdentityState(state: unknown): { items: OnlineInstallSoftware[]; language: string } {
  const value = (state ?? {}) as { items?: unknown; language?: unknown };
  return {
    items: Array.isArray(value.items) ? (value.items as OnlineInstallSoftware[]) : [],
    language: typeof value.language === 'string' ? value.language : '',
  };
}
