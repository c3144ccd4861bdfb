import { useRef } from 'react';
import { useTranslation } from 'react-i18next';
import { useNavigate } from 'react-router-dom';
import { PrimaryButton } from '../../components/buttons';
import { ChevronIcon, SpinnerIcon } from '../../components/icons';
import { LanguageSelect } from '../../components/software/language-select';
import { PathPicker } from '../../components/software/path-picker';
import { SoftwareCard } from '../../components/software/software-card';
import { useBusyAction, type ActionEnd } from '../../hooks/use-busy-action';
import { useDebouncedClick } from '../../hooks/use-debounced-click';
import { useInstallFields } from '../../hooks/use-install-fields';
import { errorText } from '../../rules/error-text';
import { checkInstallPath } from '../../rules/install-path';
import { toggleEntry } from '../../rules/selection';
import { CLINIC_ID, LAB_ID, startInstallOnline, type OnlineInstallSoftware } from '../../shell/commands';
import { toast } from '../../shell/feedback';
import { startOrPutBack, takeFolder, type FolderBefore } from '../../shell/install-folder';
import { PATHS } from '../../shell/paths';
import { sortDownloadItems } from './catalogue-rules';
import { useCatalogue } from './use-catalogue';
import { useMoreToSee } from './use-more-to-see';
import './online-software.css';

// What the identity page receives when both main applications are to be installed.
export interface IdentityPageState {
  items: OnlineInstallSoftware[];
  language: string;
  // What the core remembered before this folder, for the identity page to put back if its
  // start is refused.
  folderBefore: FolderBefore;
}

// The list loaded from the cloud catalogue (see useCatalogue); the install button turns the
// selection into sorted download items and starts the session, or hands over to the
// identity page.
export function OnlineSoftwarePage() {
  const { t } = useTranslation();
  const navigate = useNavigate();
  const { path, setPath, language, setLanguage } = useInstallFields();
  const { cards, setCards, loading, itemsFor } = useCatalogue();
  const grid = useRef<HTMLDivElement>(null);
  const more = useMoreToSee(grid, cards.length);

  const install = async (): Promise<ActionEnd> => {
    const warning = checkInstallPath(path);
    if (warning) {
      toast.warning(warning);
      return 'stays';
    }
    const ids = cards.filter((card) => card.selected).map((card) => card.id);
    if (ids.length === 0) return 'stays';
    try {
      const built = await itemsFor(ids);
      if (built === null) return 'stays';
      if (built.length === 0) {
        toast.error('WARN.FECTH_SOFTWARE_INFO_ERROR');
        return 'stays';
      }
      const items = sortDownloadItems(built);
      const itemIds = items.map((item) => item.id);
      const folderBefore = await takeFolder(path);
      if (itemIds.includes(LAB_ID) && itemIds.includes(CLINIC_ID)) {
        void navigate(PATHS.onlineIdentify, { state: { items, language, folderBefore } satisfies IdentityPageState });
        return 'moved-on';
      }
      await startOrPutBack(folderBefore, () => startInstallOnline(items, language));
    } catch (error) {
      toast.warning(errorText(error));
      return 'stays';
    }
    void navigate(PATHS.install);
    return 'moved-on';
  };
  // Debounced as the page always was, and besides one install in flight until the next page
  // has taken over: a slow catalogue or a slow page change must not let a later click start
  // a second one.
  const installing = useBusyAction(install);
  const onInstall = useDebouncedClick(() => void installing.run());

  return (
    <main className="page online-software" data-page="online-software">
      <h1 className="page-title">{t('TITLE.SOFTWARE')}</h1>
      {loading && cards.length === 0 ? (
        <div className="online-software__count online-software__count--loading" role="status" aria-busy="true">
          <SpinnerIcon />
          <span>{t('LABEL.LOADING_SOFTWARE')}</span>
        </div>
      ) : (
        <div className="online-software__count">{`${t('LBAEL.NEED_INSTALL')}(${cards.length})`}</div>
      )}
      <div className="online-software__grid scroll-area" ref={grid}>
        {cards.map((card, index) => (
          <SoftwareCard
            key={`${card.id}-${index}`}
            entry={card}
            onToggle={() => setCards((current) => toggleEntry(current, index))}
          />
        ))}
      </div>
      {/* The grid shows whole rows only and hides its scroll bar; this line says where more
          rows lie, and a click brings the next one into view. */}
      <div
        className={`online-software__more${more ? '' : ' online-software__more--hidden'}`}
        aria-hidden={more === null}
        onClick={() => {
          const area = grid.current;
          if (area)
            area.scrollBy({ top: more === 'above' ? -area.clientHeight : area.clientHeight, behavior: 'smooth' });
        }}
      >
        <span>{t(more === 'above' ? 'LABEL.MORE_ABOVE' : 'LABEL.MORE_BELOW')}</span>
        <ChevronIcon pointing={more === 'above' ? 'up' : 'down'} />
      </div>
      <div className="online-software__fields">
        <PathPicker path={path} onChange={setPath} />
        <LanguageSelect value={language} onChange={setLanguage} />
      </div>
      <div className="online-software__buttons">
        <PrimaryButton disabled={!cards.some((card) => card.selected)} busy={installing.busy} onClick={onInstall}>
          {t('BTN.INSTALL')}
        </PrimaryButton>
      </div>
    </main>
  );
}
