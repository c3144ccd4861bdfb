import { useTranslation } from 'react-i18next';
import './error-details.css';

// A dialog's message with a collapsed "Details" line under it that opens to the raw text
// behind the message (as the core wrote it), small and selectable so it can be copied.
export function MessageWithDetails({ message, details }: { message: string; details: string }) {
  const { t } = useTranslation();
  return (
    <div className="message-with-details">
      <p className="message-with-details__message">{message}</p>
      <details className="error-details">
        <summary className="error-details__summary">{t('LABEL.ERROR_DETAILS')}</summary>
        <code className="error-details__text selectable">{details}</code>
      </details>
    </div>
  );
}
