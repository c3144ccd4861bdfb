// The app's browser storage, all of it: which store each value lives in, its key, and how it
// is written and read back. Pages never touch sessionStorage or localStorage themselves.
//
// - Session store (one window's run) "identity": "1" laboratory, "2" clinic, "-1" none.
// - Local store "userInfo": JSON text of { account, token } of the last login.
//
// Every function takes the store as its last argument so tests can hand in their own.

export const IDENTITY = 'identity';
export const USER_INFO = 'userInfo';

export type StoredIdentity = '1' | '2' | '-1';

type Reader = Pick<Storage, 'getItem'>;
type Store = Pick<Storage, 'getItem' | 'setItem'>;

export function writeIdentity(identity: StoredIdentity, session: Store = sessionStorage): void {
  session.setItem(IDENTITY, identity);
}

// The first judgement of a run wins: a later one (the next progress update) leaves it alone.
export function writeIdentityIfNone(identity: StoredIdentity, session: Store = sessionStorage): void {
  if (session.getItem(IDENTITY) === null) session.setItem(IDENTITY, identity);
}

// The stored identity as the number the core takes: 1 or 2, and -1 (none) when nothing is
// stored or what is stored is not one of the three values. A damaged value must not reach
// the core as NaN, which JSON sends as null.
export function readIdentity(session: Reader = sessionStorage): number {
  const stored = session.getItem(IDENTITY);
  if (stored === '1') return 1;
  if (stored === '2') return 2;
  return -1;
}

// Notes a successful login; the account is kept trimmed, as it was typed for the service.
export function writeLogin(account: string, token: string, local: Store = localStorage): void {
  local.setItem(USER_INFO, JSON.stringify({ account: account.trim(), token }));
}

// The token of the last login; "" when there was none or what is stored cannot be read.
export function readLoginToken(local: Reader = localStorage): string {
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
