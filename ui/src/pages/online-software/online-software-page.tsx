import { useTranslation } from 'react-i18next';

export function OnlineSoftwarePage() {
  const { t } = useTranslation();
  return (
    <main className="page" data-page="online-software">
      <h1 className="page-title">{t('TITLE.SOFTWARE')}</h1>
    </main>
  );
}
