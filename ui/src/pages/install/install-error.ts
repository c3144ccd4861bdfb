// What the install page's error dialog says about the core's failure text: what happened to
// which application and what the user can do, in the UI language. The core's own text (often
// Chinese, whatever the UI language) goes unchanged under the dialog's details line.
import { hasTranslation, translate } from '../../i18n';
import { adviceForCoreError } from '../../shell/core-errors';

export interface InstallErrorText {
  content: string;
  details: string;
}

// The core's texts for an installer that did not succeed.
const EXIT_CODE = /^安装失败，code: (-?\d+)$/;
const SIGNAL = /^安装失败，signal: (\d+)$/;

function contentFor(text: string, name: string): string {
  const exit = EXIT_CODE.exec(text);
  if (exit) return translate('WARN.INSTALLER_EXIT_CODE', { name, code: exit[1] });
  if (SIGNAL.test(text)) return translate('WARN.INSTALLER_STOPPED', { name });
  // Operating-system errors and the fixed folder texts read as on the other pages.
  const advice = adviceForCoreError(text);
  if (advice) return translate('WARN.INSTALL_FAILED_BECAUSE', { name, reason: translate(advice.key, advice.values) });
  if (text.startsWith('BACKEND.') && hasTranslation(text)) {
    return translate('TIPS.INSTALL_ERROR', { name, code: translate(text) });
  }
  return translate('WARN.INSTALL_FAILED', { name });
}

// error: the "install_error" payload; name: the application that was being installed (empty
// when none had started).
export function installErrorText(error: string, name: string): InstallErrorText {
  const shownName = name.trim() === '' ? translate('LABEL.THE_SOFTWARE') : name;
  return { content: contentFor(error.trim(), shownName), details: error };
}
