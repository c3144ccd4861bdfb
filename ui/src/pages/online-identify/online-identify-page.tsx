import { useState, type KeyboardEvent } from 'react';
import { useTranslation } from 'react-i18next';
import { useLocation, useNavigate } from 'react-router-dom';
import clinicEn from '../../assets/online-identify/clinic-en.svg';
import clinicZh from '../../assets/online-identify/clinic-zh.svg';
import labEn from '../../assets/online-identify/lab-en.svg';
import labZh from '../../assets/online-identify/lab-zh.svg';
import { PrimaryButton } from '../../components/buttons';
import { errorText } from '../../rules/error-text';
import { useBusyAction, type ActionEnd } from '../../hooks/use-busy-action';
import { startInstallOnline } from '../../shell/commands';
import { toast } from '../../shell/feedback';
import { startOrPutBack } from '../../shell/install-folder';
import { PATHS } from '../../shell/paths';
import {
  CLINIC_IDENTITY,
  identityAfterArrow,
  itemsForIdentity,
  LAB_IDENTITY,
  readIdentityState,
  type Identity,
} from './identity-rules';
import './online-identify.css';

// English pictures only for exactly "en"; every other UI language gets the Chinese ones.
export function identityPictures(uiLanguage: string): { lab: string; clinic: string } {
  return uiLanguage === 'en' ? { lab: labEn, clinic: clinicEn } : { lab: labZh, clinic: clinicZh };
}

function ChoiceMark({ chosen }: { chosen: boolean }) {
  return (
    <svg className="identity-card__mark" width="24" height="24" viewBox="0 0 24 24" aria-hidden="true">
      {chosen ? (
        <>
          <circle cx="12" cy="12" r="11" fill="none" stroke="#0636F9" strokeWidth="2" />
          <circle cx="12" cy="12" r="7.5" fill="none" stroke="#0636F9" strokeOpacity="0.35" strokeWidth="1.5" />
          <circle cx="12" cy="12" r="5" fill="#0636F9" />
        </>
      ) : (
        <circle cx="12" cy="12" r="11" fill="none" stroke="#A0ACBB" strokeWidth="1.5" />
      )}
    </svg>
  );
}

interface IdentityCardProps {
  identity: Identity;
  label: string;
  picture: string;
  chosen: boolean;
  // The card the Tab key reaches (the chosen one, else the first).
  tabStop: boolean;
  onChoose: () => void;
  onKeyDown: (event: KeyboardEvent<HTMLDivElement>) => void;
}

function IdentityCard({ identity, label, picture, chosen, tabStop, onChoose, onKeyDown }: IdentityCardProps) {
  return (
    <div
      className={`identity-card${chosen ? ' identity-card--chosen' : ''}`}
      role="radio"
      aria-checked={chosen}
      aria-label={label}
      data-identity={identity}
      tabIndex={tabStop ? 0 : -1}
      onClick={onChoose}
      onKeyDown={onKeyDown}
    >
      <div className="identity-card__header">
        <span className="identity-card__label">{label}</span>
        <ChoiceMark chosen={chosen} />
      </div>
      <img className="identity-card__picture" src={picture} alt="" draggable={false} />
    </div>
  );
}

// Shown online when both main applications were chosen: the user keeps one of them.
export function OnlineIdentifyPage() {
  const { t, i18n } = useTranslation();
  const navigate = useNavigate();
  const location = useLocation();
  const [{ items, language, folderBefore }] = useState(() => readIdentityState(location.state));
  const [identity, setIdentity] = useState<Identity | null>(null);
  const pictures = identityPictures(i18n.language);

  // One start in flight: a second click while the core answers, or before the install page
  // has taken over, does nothing.
  const next = useBusyAction(async (): Promise<ActionEnd> => {
    if (identity === null) return 'stays';
    try {
      await startOrPutBack(folderBefore, () => startInstallOnline(itemsForIdentity(items, identity), language));
    } catch (error) {
      toast.warning(errorText(error));
      return 'stays';
    }
    void navigate(PATHS.install);
    return 'moved-on';
  });

  // A radio group for the keyboard: one tab stop, the arrow keys move the choice and the
  // focus together, Space chooses the focused card.
  const cardProps = (own: Identity) => ({
    identity: own,
    chosen: identity === own,
    tabStop: identity === null ? own === LAB_IDENTITY : identity === own,
    onChoose: () => setIdentity(own),
    onKeyDown: (event: KeyboardEvent<HTMLDivElement>) => {
      if (event.key === ' ') {
        event.preventDefault();
        setIdentity(own);
        return;
      }
      const moved = identityAfterArrow(event.key, own);
      if (moved === null) return;
      event.preventDefault();
      setIdentity(moved);
      event.currentTarget.parentElement?.querySelector<HTMLElement>(`[data-identity="${moved}"]`)?.focus();
    },
  });

  return (
    <main className="page online-identify" data-page="online-identify">
      <h1 className="page-title">{t('TITLE.IDENTITY')}</h1>
      <div className="online-identify__cards" role="radiogroup" aria-label={t('TITLE.IDENTITY')}>
        <IdentityCard label={t('LABEL.LAB')} picture={pictures.lab} {...cardProps(LAB_IDENTITY)} />
        <IdentityCard label={t('LABEL.CLINIC')} picture={pictures.clinic} {...cardProps(CLINIC_IDENTITY)} />
      </div>
      <div className="online-identify__buttons">
        <PrimaryButton disabled={identity === null} busy={next.busy} onClick={() => void next.run()}>
          {t('BTN.NEXT')}
        </PrimaryButton>
      </div>
    </main>
  );
}
