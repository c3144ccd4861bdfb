// The installation folder as the user typed or picked it, checked before any install starts.

export type PathWarning = 'WARN.NO_CHOOSE_PAHT' | 'WARN.INVALID_PATH' | 'WARN.CAN_NOT_ROOT_PATH';

// A drive, a colon and a backslash, then names each closed by a backslash and one optional
// last name. Names hold no < > : " / \ | ? * nor line breaks, so forward slashes, network
// paths and relative paths never match.
const NAME = '[^<>:"/\\\\|?*\\r\\n]';
const WELL_FORMED = new RegExp(`^[A-Za-z]:\\\\(?:${NAME}+\\\\)*${NAME}*$`);
const DRIVE_ROOT = /^[A-Za-z]:\\$/;

// The warning the path earns, or null when installing into it may go ahead. The checks run
// in this order, so an empty text is "no path" rather than "invalid".
export function checkInstallPath(path: string): PathWarning | null {
  if (path === '') return 'WARN.NO_CHOOSE_PAHT';
  if (!WELL_FORMED.test(path)) return 'WARN.INVALID_PATH';
  if (DRIVE_ROOT.test(path)) return 'WARN.CAN_NOT_ROOT_PATH';
  return null;
}
