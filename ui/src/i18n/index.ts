import i18next, { type i18n as I18n } from 'i18next';
import { initReactI18next } from 'react-i18next';
import { en, type TranslationKey } from './en';
import { zh } from './zh';

export type { TranslationKey };

// The UI language starts as English; the shell replaces it with the core's answer.
export const DEFAULT_UI_LANGUAGE = 'en';

// Keys are flat ("TITLE.SOFTWARE"), and texts that are not keys at all (error texts of the
// core) are passed through translate() and must come back untouched, so neither the dot
// nor the colon may be read as a separator.
export const i18n: I18n = i18next.createInstance();
void i18n.use(initReactI18next).init({
  resources: { en: { translation: en }, zh: { translation: zh } },
  lng: DEFAULT_UI_LANGUAGE,
  fallbackLng: 'en',
  keySeparator: false,
  nsSeparator: false,
  // Values are inserted as given; React escapes what it renders.
  interpolation: { escapeValue: false },
  returnNull: false,
  returnEmptyString: true,
  initAsync: false,
});

export type TranslateValues = Record<string, string | number>;

// The text of a key in the current UI language with its {{name}} placeholders filled; a key
// missing there comes from English, and a key neither table has comes back as itself.
export function translate(key: TranslationKey | (string & {}), values?: TranslateValues): string {
  return i18n.t(key, values ?? {});
}

// Whether the tables hold a text for the key (current language or the English fallback).
export function hasTranslation(key: string): boolean {
  return i18n.exists(key);
}

export function getUiLanguage(): string {
  return i18n.language;
}

export function setUiLanguage(language: string): Promise<unknown> {
  return i18n.changeLanguage(language);
}

// Calls back with the new code whenever the UI language really changes; returns the
// unsubscribe. i18next reports every changeLanguage call, also one that keeps the language
// (as the shell's start does), and the pages reload their lists on each call back.
export function onUiLanguageChange(callback: (language: string) => void): () => void {
  let current = i18n.language;
  const listener = (language: string) => {
    if (language === current) return;
    current = language;
    callback(language);
  };
  i18n.on('languageChanged', listener);
  return () => i18n.off('languageChanged', listener);
}

// A dialog opened before the shell has the core's language would come up in the default
// language and stay so (its texts are taken when it opens). The shell marks its first
// question here; dialogs wait for the answer, or for kLanguageWait should the core not answer.
const kLanguageWait = 3000;
let languageKnown: Promise<void> = Promise.resolve();

// Marks the core's language as being asked for; the returned function marks it answered.
export function askingForUiLanguage(): () => void {
  let answered!: () => void;
  languageKnown = new Promise((resolve) => {
    answered = resolve;
    setTimeout(resolve, kLanguageWait);
  });
  return answered;
}

// Settles once the UI language the core wants is in place (at once when none is asked for).
export function whenUiLanguageKnown(): Promise<void> {
  return languageKnown;
}
