import { useTranslation } from 'react-i18next';

export function OnlineIdentifyPage() {
  const { t } = useTranslation();
  return (
    <main className="page" data-page="online-identify">
      <h1 className="page-title">{t('TITLE.IDENTITY')}</h1>
    </main>
  );
}
