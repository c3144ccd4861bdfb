// The core rejects with a text: a table key (BACKEND.*), one of a few fixed messages, or an
// operating-system text ending in " (os error N)". The page shows none of them raw: each is
// turned into a translated text that says what the user can do about it.
import { translate, type TranslateValues } from '../i18n';

export interface Advice {
  key: string;
  values?: TranslateValues;
}

// The install folder could not be created or used (offline and online wording of the core).
const PATH_UNUSABLE = new Set(['Path invalid', '安装路径不可用']);
const WORK_PATH_MISSING = 'Work path not found';

// Windows error codes (through Wine) and POSIX errno values that mean the same thing.
const NOT_FOUND = new Set([2, 3]);
const ACCESS_DENIED = new Set([5, 13, 1]);
const DISK_FULL = new Set([28, 39, 112]);

const OS_ERROR = / \(os error (-?\d+)\)$/;

// The advice for a core error text, or null when the text is already fit to show (a table
// key, or a message the core wrote for people).
export function adviceForCoreError(text: string): Advice | null {
  const trimmed = text.trim();
  if (PATH_UNUSABLE.has(trimmed)) return { key: 'WARN.PATH_UNUSABLE' };
  if (trimmed === WORK_PATH_MISSING) return { key: 'WARN.WORK_PATH_MISSING' };
  const os = OS_ERROR.exec(trimmed);
  if (!os) return null;
  const code = Number(os[1]);
  if (NOT_FOUND.has(code)) return { key: 'WARN.OS_NOT_FOUND' };
  if (ACCESS_DENIED.has(code)) return { key: 'WARN.OS_ACCESS_DENIED' };
  if (DISK_FULL.has(code)) return { key: 'WARN.OS_DISK_FULL' };
  return { key: 'WARN.OS_ERROR', values: { code } };
}

// The text to show for a core error in the current UI language.
export function coreErrorText(text: string): string {
  const advice = adviceForCoreError(text);
  return advice ? translate(advice.key, advice.values) : translate(text);
}
