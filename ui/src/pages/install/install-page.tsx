import { Progress } from 'antd';
import { useRef } from 'react';
import { useTranslation } from 'react-i18next';
import { useNavigate } from 'react-router-dom';
import { ConfirmButton } from '../../components/buttons';
import { useBusyAction } from '../../hooks/use-busy-action';
import { translate } from '../../i18n';
import { errorText } from '../../rules/error-text';
import { closeWindow } from '../../shell/bridge';
import { startSoftwareById, type InstallItem } from '../../shell/commands';
import { toast } from '../../shell/feedback';
import { PATHS } from '../../shell/paths';
import { applicationToStart } from './install-rules';
import { LoadingAnimation } from './loading-animation';
import { useInstallSession } from './use-install-session';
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

// Follows the running install session item by item and, once every item is installed,
// offers the next step.
export function InstallPage() {
  const { t } = useTranslation();
  const navigate = useNavigate();
  const { items, runningName, titleKey, online, installIds, canStart, done } = useInstallSession();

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
          <LoadingAnimation running={!done} />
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
