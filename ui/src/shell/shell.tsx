import { useEffect, type ReactNode } from 'react';
import { askingForUiLanguage, setUiLanguage } from '../i18n';
import { listen } from './bridge';
import { getLanguage, LANGUAGE } from './commands';
import { installInputBlocking } from './input-blocking';
import { TitleBar } from './title-bar';
import './shell.css';

// Follows the core's UI language: its "language" event is the only thing that switches it
// later on. When the first question fails the UI stays English.
function useCoreLanguage(): void {
  useEffect(() => {
    const unlisten = listen<string>(LANGUAGE, (language) => void setUiLanguage(String(language)));
    const answered = askingForUiLanguage();
    getLanguage()
      .then((language) => setUiLanguage(language))
      .catch(() => undefined)
      .finally(answered);
    return unlisten;
  }, []);
}

export function Shell({ children }: { children: ReactNode }) {
  useCoreLanguage();
  useEffect(() => installInputBlocking(window), []);
  return (
    <div className="shell">
      <TitleBar />
      <div className="shell__page">{children}</div>
    </div>
  );
}
