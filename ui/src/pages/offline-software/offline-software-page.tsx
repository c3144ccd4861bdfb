import { useEffect, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { useNavigate } from 'react-router-dom';
import { PrimaryButton, SecondaryButton } from '../../components/buttons';
import { useBusyAction } from '../../components/use-busy-action';
import { errorText } from '../../components/software/error-text';
import { identityForIds } from '../../components/software/identity-rule';
import { LanguageSelect } from '../../components/software/language-select';
import { checkInstallPath } from '../../components/software/path-rules';
import { PathPicker } from '../../components/software/path-picker';
import { SoftwareCard, toggleEntry } from '../../components/software/software-card';
import { useDebouncedClick } from '../../components/software/use-debounced-click';
import { getUiLanguage, onUiLanguageChange } from '../../i18n';
import {
  getLastPath,
  getSoftwareInstallInfo,
  getSysLanguage,
  isOnlineMode,
  setInstallPath,
  startInstall,
  type SoftwareInstallInfo,
} from '../../shell/commands';
import { toast } from '../../shell/feedback';
import { installLanguageFromSystem } from '../../shell/install-languages';
import { PATHS } from '../../shell/paths';
import { IDENTITY } from '../../shell/storage';
import { skipShownFor } from './skip-rule';
import './offline-software.css';

export const DEFAULT_INSTALL_PATH = 'C:\\VELK';
export const DEFAULT_INSTALL_LANGUAGE = 'zh';

// The first page of every run: in online mode it hands over at once; offline it lists the
// applications of install.json and starts the install session.
export function OfflineSoftwarePage() {
  const { t } = useTranslation();
  const navigate = useNavigate();
  const [path, setPath] = useState(DEFAULT_INSTALL_PATH);
  const [language, setLanguage] = useState(DEFAULT_INSTALL_LANGUAGE);
  const [list, setList] = useState<SoftwareInstallInfo[]>([]);
  // Once shown, Skip stays for as long as the page is.
  const [skipShown, setSkipShown] = useState(false);

  useEffect(() => {
    let active = true;
    let offline = false;
    let latestLoad = 0;

    // Names and descriptions come in the UI language; only the newest load may land, so a
    // slow answer in the previous language never replaces a newer list.
    const load = async () => {
      const ticket = ++latestLoad;
      try {
        const answer = await getSoftwareInstallInfo(getUiLanguage());
        if (!active || ticket !== latestLoad) return;
        setList(answer);
        if (skipShownFor(answer)) setSkipShown(true);
      } catch (error) {
        if (active) toast.error(errorText(error));
      }
    };

    isOnlineMode()
      .then((online) => {
        if (!active) return;
        if (online) {
          void navigate(PATHS.onlineSoftware);
          return;
        }
        offline = true;
        getLastPath()
          .then((last) => {
            if (active && typeof last === 'string' && last.trim() !== '') setPath(last);
          })
          .catch(() => undefined);
        void load();
      })
      .catch((error) => {
        if (active) toast.error(errorText(error));
      });

    getSysLanguage()
      .then((tag) => {
        if (active) setLanguage(installLanguageFromSystem(String(tag)));
      })
      .catch(() => undefined);

    // Until the mode is known the list is not loaded at all; the first load then uses the
    // language of that moment.
    const unsubscribe = onUiLanguageChange(() => {
      if (offline) void load();
    });
    return () => {
      active = false;
      unsubscribe();
    };
  }, [navigate]);

  const install = async () => {
    const warning = checkInstallPath(path);
    if (warning) {
      toast.warning(warning);
      return;
    }
    const ids = list.filter((entry) => entry.selected).map((entry) => entry.id);
    if (ids.length === 0) return;
    try {
      await setInstallPath(path);
      await startInstall(ids, language);
      void navigate(PATHS.install);
    } catch (error) {
      toast.warning(errorText(error));
    }
  };
  // Debounced as the page always was, and besides one install in flight.
  const installing = useBusyAction(install);
  const onInstall = useDebouncedClick(() => void installing.run());

  const skip = () => {
    sessionStorage.setItem(IDENTITY, identityForIds(list.map((entry) => entry.id)));
    void navigate(PATHS.login);
  };

  const anySelected = list.some((entry) => entry.selected);
  return (
    <main className="page offline-software" data-page="offline-software">
      <h1 className="page-title">{t('TITLE.SOFTWARE')}</h1>
      <div className="offline-software__grid scroll-area">
        {list.map((entry, index) => (
          <SoftwareCard
            key={`${entry.id}-${index}`}
            entry={entry}
            onToggle={() => setList((current) => toggleEntry(current, index))}
          />
        ))}
      </div>
      <div className="offline-software__fields">
        <PathPicker path={path} onChange={setPath} />
        <LanguageSelect value={language} onChange={setLanguage} />
      </div>
      <div className="offline-software__buttons">
        {skipShown && <SecondaryButton onClick={skip}>{t('BTN.SKIP')}</SecondaryButton>}
        <PrimaryButton disabled={!anySelected} busy={installing.busy} onClick={onInstall}>
          {t('BTN.INSTALL')}
        </PrimaryButton>
      </div>
    </main>
  );
}
