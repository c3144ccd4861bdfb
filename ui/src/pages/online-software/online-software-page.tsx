import { useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { useNavigate } from 'react-router-dom';
import { PrimaryButton } from '../../components/buttons';
import { SpinnerIcon } from '../../components/icons';
import { useBusyAction } from '../../components/use-busy-action';
import { errorText } from '../../components/software/error-text';
import { LanguageSelect } from '../../components/software/language-select';
import { checkInstallPath } from '../../components/software/path-rules';
import { PathPicker } from '../../components/software/path-picker';
import { SoftwareCard, toggleEntry } from '../../components/software/software-card';
import { useDebouncedClick } from '../../components/software/use-debounced-click';
import {
  getCombinationProductByProductIds,
  getCombinationProducts,
  getOnlineSoftwares,
  type CatalogueProduct,
} from '../../cloud/api';
import { getUiLanguage, onUiLanguageChange } from '../../i18n';
import { closeWindow } from '../../shell/bridge';
import {
  CLINIC_ID,
  getLastPath,
  getOnlineNameConf,
  getOnlineNeedInstallSoftwares,
  getSoftwaresInstallStatus,
  getSysLanguage,
  isJsonConf,
  LAB_ID,
  setInstallPath,
  startInstallOnline,
  type OnlineInstallSoftware,
} from '../../shell/commands';
import { confirmDialog, errorDialog, toast } from '../../shell/feedback';
import { installLanguageFromSystem } from '../../shell/install-languages';
import { PATHS } from '../../shell/paths';
import { buildCards, downloadItem, overridesFrom, sortDownloadItems, type CatalogueCard } from './catalogue-rules';
import './online-software.css';

const DEFAULT_INSTALL_PATH = 'C:\\VELK';
const DEFAULT_INSTALL_LANGUAGE = 'zh';

// What the identity page receives when both main applications are to be installed.
export interface IdentityPageState {
  items: OnlineInstallSoftware[];
  language: string;
}

// The list loaded from the cloud catalogue. A load that fails at the first command stays
// silent; a failing cloud call or status query asks whether to retry.
export function OnlineSoftwarePage() {
  const { t } = useTranslation();
  const navigate = useNavigate();
  const [path, setPath] = useState(DEFAULT_INSTALL_PATH);
  const [language, setLanguage] = useState(DEFAULT_INSTALL_LANGUAGE);
  const [cards, setCards] = useState<CatalogueCard[]>([]);
  // A load is on its way (the catalogue can take seconds): the count line says so instead
  // of counting an empty list.
  const [loading, setLoading] = useState(true);
  // Where the last load took its list from, and (file-name mode) the catalogue it got.
  const packageMode = useRef<boolean | null>(null);
  const catalogue = useRef<CatalogueProduct[]>([]);

  useEffect(() => {
    let active = true;
    let latestLoad = 0;
    // One question at a time: failed loads that overlap (a language change during a slow
    // load) ask once, and its answer starts one load.
    let asking = false;

    const retryOrClose = async () => {
      if (asking) return;
      asking = true;
      setLoading(false);
      const retry = await confirmDialog({
        title: 'TITLE.ERROR_BOX',
        content: 'WARN.ERROR_AND_RETRY',
        okText: 'BTN.RETRY',
        cancelText: 'BTN.EXIT',
      });
      asking = false;
      if (!active) return;
      if (retry) void load();
      else await closeWindow();
    };

    const loadPackageMode = async (ticket: number, uiLanguage: string) => {
      let needs;
      try {
        needs = await getOnlineNeedInstallSoftwares();
      } catch {
        return;
      }
      const ids = needs.map((need) => need.id);
      if (ids.length === 0) return;
      try {
        const products = (await getCombinationProductByProductIds(ids, uiLanguage)) ?? [];
        const status = await getSoftwaresInstallStatus(products.map((product) => product.id));
        if (!active || ticket !== latestLoad) return;
        setCards(buildCards(products, ids, overridesFrom(needs), status));
      } catch {
        if (active && ticket === latestLoad) await retryOrClose();
      }
    };

    const loadFileNameMode = async (ticket: number, uiLanguage: string) => {
      let nameConf;
      try {
        nameConf = await getOnlineNameConf();
      } catch {
        return;
      }
      try {
        const products =
          (await getCombinationProducts(nameConf.productId, nameConf.releaseId, nameConf.solutionId, uiLanguage)) ?? [];
        if (!active || ticket !== latestLoad) return;
        if (products.length === 0) {
          await errorDialog({ title: 'TITLE.ERROR_BOX', content: 'TIPS.SOFTWARE_NOT_SUPPLY' });
          await closeWindow();
          return;
        }
        catalogue.current = products;
        const status = await getSoftwaresInstallStatus(products.map((product) => product.id));
        if (!active || ticket !== latestLoad) return;
        const locked = nameConf.productId ? [nameConf.productId] : [];
        setCards(buildCards(products, locked, new Map(), status));
      } catch {
        if (active && ticket === latestLoad) await retryOrClose();
      }
    };

    // Only the newest load may change the page, so a slow answer in the previous UI
    // language never replaces a newer list.
    const load = async () => {
      const ticket = ++latestLoad;
      const uiLanguage = getUiLanguage();
      setLoading(true);
      try {
        let fromPackage: boolean;
        try {
          fromPackage = await isJsonConf();
        } catch {
          return;
        }
        if (!active || ticket !== latestLoad) return;
        packageMode.current = fromPackage;
        if (fromPackage) await loadPackageMode(ticket, uiLanguage);
        else await loadFileNameMode(ticket, uiLanguage);
      } finally {
        if (active && ticket === latestLoad) setLoading(false);
      }
    };

    getLastPath()
      .then((last) => {
        if (active && typeof last === 'string' && last.trim() !== '') setPath(last);
      })
      .catch(() => undefined);
    getSysLanguage()
      .then((tag) => {
        if (active) setLanguage(installLanguageFromSystem(String(tag)));
      })
      .catch(() => undefined);
    void load();
    const unsubscribe = onUiLanguageChange(() => void load());
    return () => {
      active = false;
      unsubscribe();
    };
  }, []);

  // The download items of the selected ids, or null after a toast that says why not.
  const buildItems = async (ids: number[]): Promise<OnlineInstallSoftware[] | null> => {
    if (packageMode.current) {
      let products: CatalogueProduct[];
      try {
        products = (await getOnlineSoftwares(ids, getUiLanguage())) ?? [];
      } catch {
        toast.error('WARN.NET_ERROR');
        return null;
      }
      const overrides = overridesFrom(await getOnlineNeedInstallSoftwares());
      return products.map((product) => downloadItem(product, overrides.get(product.id)));
    }
    const selected = new Set(ids);
    return catalogue.current.filter((product) => selected.has(product.id)).map((product) => downloadItem(product));
  };

  const install = async () => {
    const warning = checkInstallPath(path);
    if (warning) {
      toast.warning(warning);
      return;
    }
    const ids = cards.filter((card) => card.selected).map((card) => card.id);
    if (ids.length === 0) return;
    try {
      const built = await buildItems(ids);
      if (built === null) return;
      if (built.length === 0) {
        toast.error('WARN.FECTH_SOFTWARE_INFO_ERROR');
        return;
      }
      const items = sortDownloadItems(built);
      const itemIds = items.map((item) => item.id);
      await setInstallPath(path);
      if (itemIds.includes(LAB_ID) && itemIds.includes(CLINIC_ID)) {
        void navigate(PATHS.onlineIdentify, { state: { items, language } satisfies IdentityPageState });
        return;
      }
      await startInstallOnline(items, language);
      void navigate(PATHS.install);
    } catch (error) {
      toast.warning(errorText(error));
    }
  };
  // Debounced as the page always was, and besides one install in flight: a slow catalogue
  // must not let a later click start a second one.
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
      <div className="online-software__grid scroll-area">
        {cards.map((card, index) => (
          <SoftwareCard
            key={`${card.id}-${index}`}
            entry={card}
            onToggle={() => setCards((current) => toggleEntry(current, index))}
          />
        ))}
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
