import { useTranslation } from 'react-i18next';
import celebration from '../../assets/success/celebration.svg';
import { ConfirmButton } from '../../components/buttons';
import { errorText } from '../../rules/error-text';
import { useBusyAction, type ActionEnd } from '../../hooks/use-busy-action';
import { translate } from '../../i18n';
import { closeWindow } from '../../shell/bridge';
import { startSoftware } from '../../shell/commands';
import { toast } from '../../shell/feedback';
import { readIdentity, readLoginToken } from '../../shell/storage';
import { useStartOffer } from './use-start-offer';
import './success.css';

function SuccessTick() {
  return (
    <svg className="success-page__tick" width="48" height="48" viewBox="0 0 48 48" aria-hidden="true">
      <circle cx="24" cy="24" r="24" fill="#1CC78D" />
      <path
        d="M13.5 24.5l7 7 14-14.5"
        fill="none"
        stroke="#fff"
        strokeWidth="4"
        strokeLinecap="round"
        strokeLinejoin="round"
      />
    </svg>
  );
}

// "/success": the end of the journey. It offers to start the main application of the
// package with the stored login, or just to finish.
export function SuccessPage() {
  const { t } = useTranslation();
  const offer = useStartOffer();

  // The application starts once: a second click while it starts does nothing, and after a
  // successful start only the window's closing is left.
  const start = useBusyAction(async (): Promise<ActionEnd> => {
    try {
      await startSoftware(readIdentity(), readLoginToken());
    } catch (error) {
      toast.error(`${translate('WARN.START_SOFTWARE_FAILED')}: ${errorText(error)}`);
      return 'stays';
    }
    void closeWindow();
    return 'moved-on';
  });

  return (
    <main className="page success-page" data-page="success">
      <div className="success-page__stage">
        <img className="success-page__celebration" src={celebration} alt="" draggable={false} />
        <div className="success-page__message">
          <div className="success-page__headline">
            <SuccessTick />
            <h1 className="success-page__title">{t('TITLE.FINAL_SUCCESS')}</h1>
          </div>
        </div>
      </div>
      <div className="success-page__footer">
        {offer === 'start' && (
          <ConfirmButton busy={start.busy} onClick={() => void start.run()}>
            {t('BTN.START_SOFTWARE')}
          </ConfirmButton>
        )}
        {offer === 'finish' && <ConfirmButton onClick={() => void closeWindow()}>{t('BTN.CLOSE')}</ConfirmButton>}
      </div>
    </main>
  );
}
