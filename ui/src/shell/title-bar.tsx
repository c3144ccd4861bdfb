import type { MouseEvent } from 'react';
import { useTranslation } from 'react-i18next';
import { CloseIcon, GlobeIcon, MinimizeIcon } from '../components/icons';
import { minimizeWindow, startDragging } from './bridge';
import { closeThroughGuard } from './close-guard';
import { changeLanguage } from './commands';
import './title-bar.css';

export const APP_TITLE = 'VELK Lumora';

// The frameless window's own title bar; the bar itself is the drag region. Its buttons
// are icons, so their names (read out by screen readers) follow the UI language.
export function TitleBar() {
  const { t } = useTranslation();
  const onMouseDown = (event: MouseEvent<HTMLElement>) => {
    if (event.button !== 0) return;
    if ((event.target as HTMLElement).closest('button')) return;
    void startDragging().catch(() => undefined);
  };

  return (
    <header className="title-bar" data-drag-region onMouseDown={onMouseDown}>
      <div className="title-bar__title">{APP_TITLE}</div>
      <div className="title-bar__actions">
        {/* The UI language changes only when the core's "language" event arrives. */}
        <button
          type="button"
          className="title-bar__button"
          aria-label={t('LABEL.SWITCH_LANGUAGE')}
          onClick={() => void changeLanguage().catch(() => undefined)}
        >
          <GlobeIcon />
        </button>
        <div className="title-bar__window-buttons">
          <button
            type="button"
            className="title-bar__button"
            aria-label={t('LABEL.MINIMIZE_WINDOW')}
            onClick={() => void minimizeWindow().catch(() => undefined)}
          >
            <MinimizeIcon />
          </button>
          <button
            type="button"
            className="title-bar__button"
            aria-label={t('LABEL.CLOSE_WINDOW')}
            onClick={() => void closeThroughGuard().catch(() => undefined)}
          >
            <CloseIcon />
          </button>
        </div>
      </div>
    </header>
  );
}
