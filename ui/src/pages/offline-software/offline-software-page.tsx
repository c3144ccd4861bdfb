import { useTranslation } from 'react-i18next';

export function OfflineSoftwarePage() {
  const { t } = useTranslation();
  return (
    <main className="page" data-page="offline-software">
      <h1 className="page-title">{t('TITLE.SOFTWARE')}</h1>
    </main>
  );
}
