import { useEffect, useRef, useState } from 'react';
import { latestOnly } from '../../hooks/latest-only';
import { useLatest } from '../../hooks/use-latest';
import { whenUiLanguageKnown } from '../../i18n';
import { errorText } from '../../rules/error-text';
import { identityForIds } from '../../rules/identity';
import { closeWindow, listen, listening } from '../../shell/bridge';
import { setCloseGuard } from '../../shell/close-guard';
import {
  getInstallSession,
  INSTALL_ERROR,
  INSTALL_ITEM_UPDATE,
  isOnlineMode,
  type InstallItem,
} from '../../shell/commands';
import { confirmDialog, errorDialog, toast } from '../../shell/feedback';
import { writeIdentityIfNone } from '../../shell/storage';
import { installErrorText } from './install-error';
import { includesMainApplication, isDone, runningNameOf } from './install-rules';

export type TitleKey = 'TITLE.ONLINE_INSTALLING' | 'TITLE.OFFLINE_INSTALLING';

// The install session as the install page shows it: the items (read once from the core, then
// from every update event), the name of the item being installed, the mode, and the ids to
// start from. The session may have ended before the page opened: the core keeps its outcome,
// so the page still reaches the done row or the error. While the session runs, closing the
// window asks first; an install error is shown once and closes the window.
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
    // The read of the session and every row update each take a ticket: an update that lands
    // while the read is under way is at least as new as the read's answer, which is then
    // dropped.
    const news = latestOnly();
    const modeQueries = latestOnly();
    const mode = modeQueries.next();
    let errorShown = false;

    const apply = (list: InstallItem[]) => {
      setItems(list);
      runningNameRef.current = runningNameOf(list, runningNameRef.current);
      setRunningName(runningNameRef.current);
      const ids = list.map((item) => item.id);
      if (ids.length === 0) return;
      writeIdentityIfNone(identityForIds(ids));
      setInstallIds(ids);
      if (includesMainApplication(ids)) setCanStart(true);
    };

    // The page's first read of the session; its items name the application a failure
    // that lands meanwhile speaks of.
    let sessionRead: Promise<void> = Promise.resolve();

    // The read and the event may both report the same failure; the user sees it once.
    const showError = (error: string) => {
      if (errorShown) return;
      errorShown = true;
      // The message names the running application in the UI language, so it is put
      // together once the first read has given the rows and the language is known.
      void Promise.all([whenUiLanguageKnown(), sessionRead])
        .then(() => {
          const { content, details } = installErrorText(error, runningNameRef.current);
          return errorDialog({ title: 'TITLE.ERROR_BOX', content, details });
        })
        .then(() => closeWindow());
    };

    const unlistenUpdate = listen<InstallItem[]>(INSTALL_ITEM_UPDATE, (payload) => {
      news.next();
      apply(Array.isArray(payload) ? payload : []);
    });
    // A failure carries no rows, so it leaves the read's rows standing.
    const unlistenError = listen<string>(INSTALL_ERROR, (payload) => showError(String(payload)));

    isOnlineMode()
      .then((isOnline) => {
        if (mode.isCurrent()) setTitleKey(isOnline ? 'TITLE.ONLINE_INSTALLING' : 'TITLE.OFFLINE_INSTALLING');
      })
      .catch(() => undefined);
    // Only once the subscriptions hear the core is the session read, so that whatever the
    // session does after the read reaches the page as an event.
    sessionRead = listening().then(() => {
      const read = news.next();
      return getInstallSession()
        .then((session) => {
          if (!read.isCurrent()) return;
          apply(Array.isArray(session.items) ? session.items : []);
          if (session.state === 'failed') showError(session.error ?? '');
        })
        .catch((error) => {
          if (read.isOpen()) toast.error(errorText(error));
        });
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
      news.close();
      modeQueries.close();
      unlistenUpdate();
      unlistenError();
      setCloseGuard(null);
    };
  }, [doneRef]);

  return { items, runningName, titleKey, online, installIds, canStart, done };
}
