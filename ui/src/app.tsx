import { I18nextProvider } from 'react-i18next';
import { RouterProvider } from 'react-router-dom';
import { i18n } from './i18n';
import { KitProvider } from './shell/kit-provider';
import { router } from './shell/router';

export function App() {
  return (
    <I18nextProvider i18n={i18n}>
      <KitProvider>
        <RouterProvider router={router} />
      </KitProvider>
    </I18nextProvider>
  );
}
