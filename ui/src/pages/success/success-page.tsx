import { useTranslation } from 'react-i18next';

export function SuccessPage() {
  const { t } = useTranslation();
  return (
    <main className="page" data-page="success">
      <h1 className="page-title">{t('TITLE.FINAL_SUCCESS')}</h1>
    </main>
  );
}
