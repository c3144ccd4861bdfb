// What the finish page reads: whether a main application can be started, and the identity
// and the session token to start it with.
import { CLINIC_ID, LAB_ID, type SoftwareInstallInfo } from '../../shell/commands';
import { IDENTITY, USER_INFO } from '../../shell/storage';

export function offersStart(list: SoftwareInstallInfo[] | null | undefined): boolean {
  return Array.isArray(list) && list.some((entry) => entry?.id === LAB_ID || entry?.id === CLINIC_ID);
}

// The identity the selection or install page noted, "-1" (none) when there is none.
export function storedIdentity(session: Pick<Storage, 'getItem'> = sessionStorage): number {
  return Number(session.getItem(IDENTITY) ?? '-1');
}

// The token of the last login; "" when there was none or what is stored cannot be read.
export function storedToken(local: Pick<Storage, 'getItem'> = localStorage): string {
  const text = local.getItem(USER_INFO);
  if (text === null) return '';
  try {
    const info: unknown = JSON.parse(text);
    const token = typeof info === 'object' && info !== null ? (info as { token?: unknown }).token : undefined;
    return typeof token === 'string' ? token : '';
  } catch {
    return '';
  }
}
