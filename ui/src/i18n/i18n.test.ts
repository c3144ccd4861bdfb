import { afterEach, describe, expect, it } from 'vitest';
import { en } from './en';
import { zh } from './zh';
import { hasTranslation, onUiLanguageChange, setUiLanguage, translate } from '.';

afterEach(async () => {
  await setUiLanguage('en');
});

// Texts the app adds for its own waits, retries and failure advice.
const APP_ADDED = [
  'BTN.RETRY',
  'BTN.EXIT',
  'BTN.RELOAD_AREA_CODES',
  'LABEL.SWITCH_LANGUAGE',
  'LABEL.MINIMIZE_WINDOW',
  'LABEL.CLOSE_WINDOW',
  'LABEL.BROWSE_FOLDER',
  'LABEL.MORE_BELOW',
  'LABEL.MORE_ABOVE',
  'WARN.AREA_CODES_NOT_LOADED',
  'LABEL.LOADING',
  'LABEL.LOADING_SOFTWARE',
  'LABEL.PASSWORD_RULE',
  'WARN.CLOUD_UNREACHABLE',
  'WARN.CLOUD_TIMEOUT',
  'WARN.CLOUD_STATUS',
  'WARN.CLOUD_BAD_ANSWER',
  'WARN.PATH_UNUSABLE',
  'WARN.WORK_PATH_MISSING',
  'WARN.OS_NOT_FOUND',
  'WARN.OS_ACCESS_DENIED',
  'WARN.OS_DISK_FULL',
  'WARN.OS_ERROR',
  'WARN.INSTALLER_EXIT_CODE',
  'WARN.INSTALLER_STOPPED',
  'WARN.INSTALL_FAILED_BECAUSE',
  'WARN.INSTALL_FAILED',
  'LABEL.THE_SOFTWARE',
  'LABEL.ERROR_DETAILS',
];

describe('text tables', () => {
  it("hold the same keys in both languages: the 133 shared ones and the app's own", () => {
    expect(Object.keys(en).filter((key) => !APP_ADDED.includes(key))).toHaveLength(133);
    expect(APP_ADDED.filter((key) => !(key in en))).toEqual([]);
    expect(Object.keys(zh).sort()).toEqual(Object.keys(en).sort());
    expect(Object.entries(zh).filter(([, text]) => text.trim() === '')).toEqual([]);
  });

  it('give every text the same placeholders in both languages', () => {
    const placeholders = (text: string) => (text.match(/\{\{\w+\}\}|%s/g) ?? []).sort();
    const differing = Object.entries(en).filter(
      ([key, text]) => placeholders(text).join() !== placeholders(zh[key as keyof typeof en]).join(),
    );
    expect(differing).toEqual([]);
  });
});

describe('translate', () => {
  it('fills placeholders verbatim, without escaping', async () => {
    expect(translate('TIPS.INSTALL_ERROR', { name: 'X', code: 'Y' })).toBe('Install X failed, error code: Y');
    expect(translate('TITLE.ONLINE_INSTALLING', { name: '<b>&"A"</b>' })).toBe(
      'Installing <b>&"A"</b>. Please do not leave this page',
    );
    await setUiLanguage('zh');
    expect(translate('TIPS.INSTALL_ERROR', { name: 'X', code: 'Y' })).toBe('安装X失败，错误代码：Y');
  });

  it('follows the UI language, falling back to English for other codes', async () => {
    await setUiLanguage('zh');
    expect(translate('CODE.564')).toBe('密码错误');
    await setUiLanguage('fr');
    expect(translate('CODE.564')).toBe('Incorrect password');
  });

  it.each([
    ['an unknown key', 'NOPE.MISSING'],
    ['a core error text with dots and colons', 'Failed: C:\\VELK\\a.exe exited with 3 (os error 5).'],
    ['a Chinese core text', '安装路径不可用'],
  ])('gives %s back unchanged', async (_, text) => {
    expect(translate(text)).toBe(text);
    await setUiLanguage('zh');
    expect(translate(text)).toBe(text);
  });

  it('knows which result codes have texts', () => {
    expect(hasTranslation('CODE.513')).toBe(true);
    expect(hasTranslation('CODE.600')).toBe(false);
  });
});

describe('onUiLanguageChange', () => {
  it('calls back only when the language really changes', async () => {
    await setUiLanguage('en');
    const seen: string[] = [];
    const unsubscribe = onUiLanguageChange((language) => seen.push(language));
    await setUiLanguage('en');
    await setUiLanguage('zh');
    await setUiLanguage('zh');
    await setUiLanguage('en');
    unsubscribe();
    await setUiLanguage('zh');
    expect(seen).toEqual(['zh', 'en']);
  });
});
