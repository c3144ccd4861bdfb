import { useRef, useState } from 'react';
import {
  getCombinationProductByProductIds,
  getCombinationProducts,
  getOnlineSoftwares,
  type CatalogueProduct,
} from '../../cloud/api';
import { useNewestLoad } from '../../hooks/use-newest-load';
import type { Ticket } from '../../hooks/latest-only';
import { getUiLanguage } from '../../i18n';
import { closeWindow } from '../../shell/bridge';
import {
  getOnlineNameConf,
  getOnlineNeedInstallSoftwares,
  getSoftwaresInstallStatus,
  isJsonConf,
  type OnlineInstallSoftware,
} from '../../shell/commands';
import { confirmDialog, errorDialog, toast } from '../../shell/feedback';
import { buildCards, downloadItem, overridesFrom, type CatalogueCard } from './catalogue-rules';

// The cards of the online selection page, loaded from the cloud catalogue and the core's
// install status, in the UI language of the load; a UI-language change loads again and only
// the newest load may change the page. A load that fails at the first command stays silent;
// a failing cloud call or status query asks whether to retry or to close the window. The
// install button gets its download items from here (itemsFor).
export function useCatalogue() {
  const [cards, setCards] = useState<CatalogueCard[]>([]);
  // A load is on its way (the catalogue can take seconds): the count line says so instead
  // of counting an empty list.
  const [loading, setLoading] = useState(true);
  // Where the last load took its list from, and (file-name mode) the catalogue it got.
  const packageMode = useRef<boolean | null>(null);
  const catalogue = useRef<CatalogueProduct[]>([]);
  // One question at a time: failed loads that overlap (a language change during a slow
  // load) ask once, and its answer starts one load.
  const asking = useRef(false);

  const retryOrClose = async (ticket: Ticket) => {
    if (asking.current) return;
    asking.current = true;
    setLoading(false);
    const retry = await confirmDialog({
      title: 'TITLE.ERROR_BOX',
      content: 'WARN.ERROR_AND_RETRY',
      okText: 'BTN.RETRY',
      cancelText: 'BTN.EXIT',
    });
    asking.current = false;
    if (!ticket.isOpen()) return;
    if (retry) reload();
    else await closeWindow();
  };

  const loadPackageMode = async (ticket: Ticket, uiLanguage: string) => {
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
      if (!ticket.isCurrent()) return;
      setCards(buildCards(products, ids, overridesFrom(needs), status));
    } catch {
      if (ticket.isCurrent()) await retryOrClose(ticket);
    }
  };

  const loadFileNameMode = async (ticket: Ticket, uiLanguage: string) => {
    let nameConf;
    try {
      nameConf = await getOnlineNameConf();
    } catch {
      return;
    }
    try {
      const products =
        (await getCombinationProducts(nameConf.productId, nameConf.releaseId, nameConf.solutionId, uiLanguage)) ?? [];
      if (!ticket.isCurrent()) return;
      if (products.length === 0) {
        await errorDialog({ title: 'TITLE.ERROR_BOX', content: 'TIPS.SOFTWARE_NOT_SUPPLY' });
        await closeWindow();
        return;
      }
      catalogue.current = products;
      const status = await getSoftwaresInstallStatus(products.map((product) => product.id));
      if (!ticket.isCurrent()) return;
      const locked = nameConf.productId ? [nameConf.productId] : [];
      setCards(buildCards(products, locked, new Map(), status));
    } catch {
      if (ticket.isCurrent()) await retryOrClose(ticket);
    }
  };

  const reload = useNewestLoad(
    async (ticket) => {
      const uiLanguage = getUiLanguage();
      setLoading(true);
      try {
        let fromPackage: boolean;
        try {
          fromPackage = await isJsonConf();
        } catch {
          return;
        }
        if (!ticket.isCurrent()) return;
        packageMode.current = fromPackage;
        if (fromPackage) await loadPackageMode(ticket, uiLanguage);
        else await loadFileNameMode(ticket, uiLanguage);
      } finally {
        if (ticket.isCurrent()) setLoading(false);
      }
    },
    { followUiLanguage: true },
  );

  // The download items of the selected ids, from where the last load took its list; null
  // after a toast that says why not.
  const itemsFor = async (ids: number[]): Promise<OnlineInstallSoftware[] | null> => {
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

  return { cards, setCards, loading, itemsFor };
}
