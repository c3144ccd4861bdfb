import type { MouseEvent } from 'react';
import { CloseIcon, GlobeIcon, MinimizeIcon } from '../components/icons';
import { minimizeWindow, startDragging } from './bridge';
import { closeThroughGuard } from './close-guard';
import { changeLanguage } from './commands';
import './title-bar.css';

export const APP_TITLE = 'VELK Lumora';

// The frameless window's own title bar; the bar itself is the drag region.
export function TitleBar() {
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
          aria-label="language"
          onClick={() => void changeLanguage().catch(() => undefined)}
        >
          <GlobeIcon />
        </button>
        <div className="title-bar__window-buttons">
          <button
            type="button"
            className="title-bar__button"
            aria-label="minimize"
            onClick={() => void minimizeWindow().catch(() => undefined)}
          >
            <MinimizeIcon />
          </button>
          <button
            type="button"
            className="title-bar__button"
            aria-label="close"
            onClick={() => void closeThroughGuard().catch(() => undefined)}
          >
            <CloseIcon />
          </button>
        </div>
      </div>
    </header>
  );
}
