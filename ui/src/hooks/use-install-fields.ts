import { useState } from 'react';
import { getLastPath, getSysLanguage } from '../shell/commands';
import { installLanguageFromSystem } from '../shell/install-languages';
import { useNewestLoad } from './use-newest-load';

export const DEFAULT_INSTALL_PATH = 'C:\\VELK';
export const DEFAULT_INSTALL_LANGUAGE = 'zh';

// The installation folder and language of both selection pages: the defaults at first,
// then the folder of the previous install (once `lastPathWanted`; a blank one is ignored)
// and the installation language that suits the system's. Either query failing leaves the
// default.
export function useInstallFields(lastPathWanted = true) {
  const [path, setPath] = useState(DEFAULT_INSTALL_PATH);
  const [language, setLanguage] = useState(DEFAULT_INSTALL_LANGUAGE);

  useNewestLoad(
    async (ticket) => {
      try {
        const last = await getLastPath();
        if (ticket.isCurrent() && typeof last === 'string' && last.trim() !== '') setPath(last);
      } catch {
        // The default stays.
      }
    },
    { enabled: lastPathWanted },
  );

  useNewestLoad(async (ticket) => {
    try {
      const tag = await getSysLanguage();
      if (ticket.isCurrent()) setLanguage(installLanguageFromSystem(String(tag)));
    } catch {
      // The default stays.
    }
  });

  return { path, setPath, language, setLanguage };
}
