import { useEffect, useRef, useState } from 'react';
import { latestOnly } from '../../hooks/latest-only';
import { useLatest } from '../../hooks/use-latest';
import { translate } from '../../i18n';
import { errorText } from '../../rules/error-text';
import { identityForIds } from '../../rules/identity';
import { closeWindow, listen } from '../../shell/bridge';
import { setCloseGuard } from '../../shell/close-guard';
import {
  getInstallItems,
  INSTALL_ERROR,
  INSTALL_ITEM_UPDATE,
  isOnlineMode,
  type InstallItem,
} from '../../shell/commands';
import { confirmDialog, errorDialog, toast } from '../../shell/feedback';
import { writeIdentityIfNone } from '../../shell/storage';
import { includesMainApplication, isDone, runningNameOf } from './install-rules';

export type TitleKey = 'TITLE.ONLINE_INSTALLING' | 'TITLE.OFFLINE_INSTALLING';

// The running install session as the install page shows it: the items (first asked for,
// then from every update event), the name of the item being installed, the mode, and the
// ids to start from. While the session runs, closing the window asks first; an install
// error is shown and closes the window.
export function useInstallSession() {
  const [items, setItems] = useState<InstallItem[]>([]);
  const [runningName, setRunningName] = useState('');
  const [titleKey, setTitleKey] = useState<TitleKey | null>(null);
  const [online, setOnline] = useState(false);
  const [installIds, setInstallIds] = useState<number[]>([]);
  const [canStart, setCanStart] = useState(false);
  const done = isDone(items);

  // The event handlers and the close guard live outside React's render cycle and read the
  // newest values from here.
  const runningNameRef = useRef('');
  const doneRef = useLatest(done);

  useEffect(() => {
    // The first question and every update event each take a ticket: an update event that
    // has landed is at least as new as any list the first question brings back later
    // (after the session ends the core answers an empty list).
    const lists = latestOnly();
    const modeQueries = latestOnly();
    const mode = modeQueries.next();

    const apply = (list: InstallItem[]) => {
      setItems(list);
      runningNameRef.current = runningNameOf(list, runningNameRef.current);
      setRunningName(runningNameRef.current);
    };

    const unlistenUpdate = listen<InstallItem[]>(INSTALL_ITEM_UPDATE, (payload) => {
      const list = Array.isArray(payload) ? payload : [];
      lists.next();
      apply(list);
      const ids = list.map((item) => item.id);
      if (ids.length === 0) return;
      writeIdentityIfNone(identityForIds(ids));
      setInstallIds(ids);
      if (includesMainApplication(ids)) setCanStart(true);
    });

    const unlistenError = listen<string>(INSTALL_ERROR, (payload) => {
      const name = runningNameRef.current;
      void errorDialog({
        title: 'TITLE.ERROR_BOX',
        content: 'TIPS.INSTALL_ERROR',
        values: { name, code: translate(String(payload)) },
      }).then(() => closeWindow());
    });

    isOnlineMode()
      .then((isOnline) => {
        if (mode.isCurrent()) setTitleKey(isOnline ? 'TITLE.ONLINE_INSTALLING' : 'TITLE.OFFLINE_INSTALLING');
      })
      .catch(() => undefined);
    const firstList = lists.next();
    getInstallItems()
      .then((list) => {
        if (firstList.isCurrent()) apply(Array.isArray(list) ? list : []);
      })
      .catch((error) => {
        if (firstList.isOpen()) toast.error(errorText(error));
      });
    isOnlineMode()
      .then((isOnline) => {
        if (mode.isCurrent()) setOnline(isOnline);
      })
      .catch(() => undefined);

    setCloseGuard(async () => {
      if (doneRef.current) return true;
      return confirmDialog({ title: 'TITLE.WARN_BOX', content: 'WARN.INSTALLATION_IN_PROGRESS' });
    });

    return () => {
      lists.close();
      modeQueries.close();
      unlistenUpdate();
      unlistenError();
      setCloseGuard(null);
    };
  }, [doneRef]);

  return { items, runningName, titleKey, online, installIds, canStart, done };
}
