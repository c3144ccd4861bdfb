import { useTranslation } from 'react-i18next';
import { pickFolder } from '../../shell/bridge';
import { translate } from '../../i18n';

function FolderIcon() {
  return (
    <svg width="30" height="30" viewBox="0 0 30 30" fill="none" aria-hidden="true">
      <path
        d="M4 9.5A2.5 2.5 0 0 1 6.5 7h5.2l2.4 2.6h9.4A2.5 2.5 0 0 1 26 12.1v9.4a2.5 2.5 0 0 1-2.5 2.5h-17A2.5 2.5 0 0 1 4 21.5v-12z"
        stroke="#5D6C89"
        strokeWidth="1.8"
        strokeLinejoin="round"
      />
      <path d="M4.5 13.5h21" stroke="#5D6C89" strokeWidth="1.8" />
    </svg>
  );
}

// The installation folder: a one-line field (the only selectable text of the app) with the
// platform's folder dialog behind the button at its right end. A cancelled dialog leaves
// the path alone.
export function PathPicker({ path, onChange }: { path: string; onChange: (path: string) => void }) {
  const { t } = useTranslation();
  const browse = async () => {
    try {
      const folder = await pickFolder(translate('TITLE.FILE_BOX'), path);
      if (folder !== null) onChange(folder);
    } catch {
      // No dialog, no change.
    }
  };
  return (
    <label className="selection-field">
      <span className="selection-field__label">{t('LABEL.PATH')}</span>
      <span className="path-picker">
        <input
          className="path-picker__input selectable"
          type="text"
          spellCheck={false}
          value={path}
          onChange={(event) => onChange(event.target.value)}
        />
        <button
          type="button"
          className="path-picker__browse"
          aria-label={t('LABEL.BROWSE_FOLDER')}
          onClick={() => void browse()}
        >
          <FolderIcon />
        </button>
      </span>
    </label>
  );
}
