import { useTranslation } from 'react-i18next';
import { useNavigate } from 'react-router-dom';
import { PrimaryButton, SecondaryButton } from '../../components/buttons';
import { LanguageSelect } from '../../components/software/language-select';
import { PathPicker } from '../../components/software/path-picker';
import { SoftwareCard } from '../../components/software/software-card';
import { useBusyAction, type ActionEnd } from '../../hooks/use-busy-action';
import { useDebouncedClick } from '../../hooks/use-debounced-click';
import { useInstallFields } from '../../hooks/use-install-fields';
import { errorText } from '../../rules/error-text';
import { identityForIds } from '../../rules/identity';
import { checkInstallPath } from '../../rules/install-path';
import { toggleEntry } from '../../rules/selection';
import { startInstall } from '../../shell/commands';
import { toast } from '../../shell/feedback';
import { startOrPutBack, takeFolder } from '../../shell/install-folder';
import { PATHS } from '../../shell/paths';
import { writeIdentity } from '../../shell/storage';
import { useOfflineMode } from './use-offline-mode';
import { useSoftwareList } from './use-software-list';
import './offline-software.css';

// The first page of every run: in online mode it hands over at once; offline it lists the
// applications of install.json and starts the install session.
export function OfflineSoftwarePage() {
  const { t } = useTranslation();
  const navigate = useNavigate();
  const offline = useOfflineMode();
  const { path, setPath, language, setLanguage } = useInstallFields(offline);
  const { list, setList, skipShown } = useSoftwareList(offline);

  const install = async (): Promise<ActionEnd> => {
    const warning = checkInstallPath(path);
    if (warning) {
      toast.warning(warning);
      return 'stays';
    }
    const ids = list.filter((entry) => entry.selected).map((entry) => entry.id);
    if (ids.length === 0) return 'stays';
    try {
      const folderBefore = await takeFolder(path);
      await startOrPutBack(folderBefore, () => startInstall(ids, language));
    } catch (error) {
      toast.warning(errorText(error));
      return 'stays';
    }
    void navigate(PATHS.install);
    return 'moved-on';
  };
  // Debounced as the page always was, and besides one install in flight until the install
  // page has taken over.
  const installing = useBusyAction(install);
  const onInstall = useDebouncedClick(() => void installing.run());

  const skip = () => {
    writeIdentity(identityForIds(list.map((entry) => entry.id)));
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
