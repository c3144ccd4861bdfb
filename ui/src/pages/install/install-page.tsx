import { Progress } from 'antd';
import { useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { useNavigate } from 'react-router-dom';
import { ConfirmButton } from '../../components/buttons';
import { errorText } from '../../components/software/error-text';
import { useBusyAction } from '../../components/use-busy-action';
import { useLatest } from '../../hooks/use-latest';
import { identityForIds } from '../../components/software/identity-rule';
import { translate } from '../../i18n';
import { closeWindow, listen } from '../../shell/bridge';
import { setCloseGuard } from '../../shell/close-guard';
import {
  getInstallItems,
  INSTALL_ERROR,
  INSTALL_ITEM_UPDATE,
  isOnlineMode,
  startSoftwareById,
  type InstallItem,
} from '../../shell/commands';
import { confirmDialog, errorDialog, toast } from '../../shell/feedback';
import { PATHS } from '../../shell/paths';
import { IDENTITY } from '../../shell/storage';
import { applicationToStart, includesMainApplication, isDone, runningNameOf } from './install-rules';
import { LoadingAnimation } from './loading-animation';
import './install.css';

function DoneTick({ size }: { size: number }) {
  return (
    <svg className="done-tick" width={size} height={size} viewBox="0 0 20 20" aria-hidden="true">
      <circle cx="10" cy="10" r="10" fill="#1CC78D" />
      <path
        d="M5.6 10.3l3 3 5.8-6"
        fill="none"
        stroke="#fff"
        strokeWidth="1.8"
        strokeLinecap="round"
        strokeLinejoin="round"
      />
    </svg>
  );
}

function ProgressRow({ item }: { item: InstallItem }) {
  const { t } = useTranslation();
  const progress = typeof item.progress === 'number' && item.progress > 0 ? item.progress : null;
  return (
    <div className="progress-row" data-id={item.id}>
      <span className="progress-row__logo">{item.logo && <img src={item.logo} alt="" draggable={false} />}</span>
      <span className="progress-row__label">{`${item.name} ${t(item.tips)}`}</span>
      <span className="progress-row__state">
        {item.isOk && <DoneTick size={20} />}
        {progress !== null && (
          <Progress
            className="progress-row__progress"
            type="circle"
            size={20}
            percent={progress}
            strokeWidth={14}
            strokeColor="#0636F9"
            showInfo={false}
            aria-label={`${progress}%`}
          />
        )}
      </span>
    </div>
  );
}

type TitleKey = 'TITLE.ONLINE_INSTALLING' | 'TITLE.OFFLINE_INSTALLING';

// Follows the running install session item by item and, once every item is installed,
// offers the next step.
export function InstallPage() {
  const { t } = useTranslation();
  const navigate = useNavigate();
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
    let active = true;
    // An update event that has landed is at least as new as any list the first question
    // brings back later (after the session ends the core answers an empty list).
    let updated = false;

    const apply = (list: InstallItem[]) => {
      setItems(list);
      runningNameRef.current = runningNameOf(list, runningNameRef.current);
      setRunningName(runningNameRef.current);
    };

    const unlistenUpdate = listen<InstallItem[]>(INSTALL_ITEM_UPDATE, (payload) => {
      const list = Array.isArray(payload) ? payload : [];
      updated = true;
      apply(list);
      const ids = list.map((item) => item.id);
      if (ids.length === 0) return;
      if (sessionStorage.getItem(IDENTITY) === null) sessionStorage.setItem(IDENTITY, identityForIds(ids));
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
        if (active) setTitleKey(isOnline ? 'TITLE.ONLINE_INSTALLING' : 'TITLE.OFFLINE_INSTALLING');
      })
      .catch(() => undefined);
    getInstallItems()
      .then((list) => {
        if (active && !updated) apply(Array.isArray(list) ? list : []);
      })
      .catch((error) => {
        if (active) toast.error(errorText(error));
      });
    isOnlineMode()
      .then((isOnline) => {
        if (active) setOnline(isOnline);
      })
      .catch(() => undefined);

    setCloseGuard(async () => {
      if (doneRef.current) return true;
      return confirmDialog({ title: 'TITLE.WARN_BOX', content: 'WARN.INSTALLATION_IN_PROGRESS' });
    });

    return () => {
      active = false;
      unlistenUpdate();
      unlistenError();
      setCloseGuard(null);
    };
  }, [doneRef]);

  // The application starts once: a second click while it starts does nothing, and after a
  // successful start only the window's closing is left.
  const started = useRef(false);
  const startApplication = useBusyAction(async () => {
    if (started.current) return;
    try {
      await startSoftwareById(applicationToStart(installIds));
    } catch (error) {
      toast.error(`${translate('WARN.START_SOFTWARE_FAILED')}: ${errorText(error)}`);
      return;
    }
    started.current = true;
    await closeWindow();
  });

  let footer = null;
  if (done) {
    if (!online) {
      footer = <ConfirmButton onClick={() => void navigate(PATHS.login)}>{t('BTN.LOGIN')}</ConfirmButton>;
    } else if (canStart) {
      footer = (
        <ConfirmButton busy={startApplication.busy} onClick={() => void startApplication.run()}>
          {t('BTN.START_SOFTWARE')}
        </ConfirmButton>
      );
    } else {
      footer = <ConfirmButton onClick={() => void closeWindow()}>{t('BTN.CLOSE')}</ConfirmButton>;
    }
  }

  return (
    <main className="page install-page" data-page="install">
      {done ? (
        <div className="install-page__done">
          <h1 className="page-title">{t(online ? 'TITLE.INSTALL_DONE2' : 'TITLE.INSTALL_DONE')}</h1>
          <DoneTick size={32} />
        </div>
      ) : (
        <h1 className="page-title">{titleKey ? t(titleKey, { name: runningName }) : ''}</h1>
      )}
      <div className="install-page__stage">
        <div className="install-page__circle">
          <LoadingAnimation />
        </div>
      </div>
      <div className="install-page__rows">
        {items.map((item, index) => (
          <ProgressRow key={`${item.id}-${index}`} item={item} />
        ))}
      </div>
      {footer && <div className="install-page__footer">{footer}</div>}
    </main>
  );
}
