import { useTranslation } from 'react-i18next';

export function LoginPage() {
  const { t } = useTranslation();
  return (
    <main className="page" data-page="login">
      <h1 className="page-title">{t('TITLE.LOGIN')}</h1>
    </main>
  );
}
