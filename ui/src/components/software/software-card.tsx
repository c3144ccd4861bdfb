import { useTranslation } from 'react-i18next';
import { LabelType } from '../../shell/commands';
import './software.css';

// What a card shows; both selection pages build it (from the core's list or the catalogue).
export interface SoftwareCardEntry {
  id: number;
  name: string;
  desc: string;
  version: string;
  icon: string;
  selected: boolean;
  labelType: number;
  disabled?: boolean;
}

interface Badge {
  key: string;
  tone: 'installed' | 'plain' | 'will-install';
}

// The badge of a label type; RECOMMEND shows none and unknown types read "Not installed".
export function badgeFor(labelType: number): Badge | null {
  switch (labelType) {
    case LabelType.INSTALLED:
      return { key: 'LBAEL.INSTALLED', tone: 'installed' };
    case LabelType.NEED_INSTALL:
      return { key: 'LABEL.WILL_INSTALL', tone: 'will-install' };
    case LabelType.RECOMMEND:
      return null;
    default:
      return { key: 'LBAEL.NOT_INSTALLED', tone: 'plain' };
  }
}

function SelectionBox({ checked }: { checked: boolean }) {
  return (
    <svg className="software-card__check" width="24" height="24" viewBox="0 0 24 24" aria-hidden="true">
      {checked ? (
        <>
          <rect x="1" y="1" width="22" height="22" rx="6" fill="#0636F9" />
          <path
            d="M6.5 12.2l3.7 3.7 7.3-7.6"
            fill="none"
            stroke="#fff"
            strokeWidth="2.2"
            strokeLinecap="round"
            strokeLinejoin="round"
          />
        </>
      ) : (
        <rect x="1.75" y="1.75" width="20.5" height="20.5" rx="5.5" fill="none" stroke="#A0ACBB" strokeWidth="1.5" />
      )}
    </svg>
  );
}

// One selectable application. A click anywhere, or Space on the focused card, toggles it,
// unless the card is disabled: then it is dimmed, ignores clicks and is no tab stop.
export function SoftwareCard({ entry, onToggle }: { entry: SoftwareCardEntry; onToggle: () => void }) {
  const { t } = useTranslation();
  const badge = badgeFor(entry.labelType);
  const disabled = entry.disabled === true;
  return (
    <div
      className={`software-card${disabled ? ' software-card--disabled' : ''}`}
      role="checkbox"
      aria-checked={entry.selected}
      aria-disabled={disabled}
      aria-label={entry.name}
      data-id={entry.id}
      tabIndex={disabled ? undefined : 0}
      onClick={() => {
        if (!disabled) onToggle();
      }}
      onKeyDown={(event) => {
        if (event.key !== ' ') return;
        // Space would also scroll the list.
        event.preventDefault();
        if (!disabled && !event.repeat) onToggle();
      }}
    >
      <div className="software-card__top">
        <SelectionBox checked={entry.selected} />
        {badge && <span className={`software-card__badge software-card__badge--${badge.tone}`}>{t(badge.key)}</span>}
      </div>
      <div className="software-card__name">{entry.name}</div>
      <div className="software-card__desc" title={entry.desc}>
        {entry.desc}
      </div>
      <div className="software-card__version">{entry.version}</div>
      {entry.icon ? (
        <img className="software-card__icon" src={entry.icon} alt="" draggable={false} />
      ) : (
        <span className="software-card__icon" />
      )}
    </div>
  );
}
