import { App as AntApp, ConfigProvider } from 'antd';
import { I18nextProvider } from 'react-i18next';
import { RouterProvider } from 'react-router-dom';
import { i18n } from './i18n';
import { FeedbackHost } from './shell/feedback';
import { router } from './shell/router';

const theme = {
  token: {
    colorPrimary: '#0636F9',
    colorText: '#1B1F25',
    fontFamily: "'OPPOSans', sans-serif",
  },
};

export function App() {
  return (
    <I18nextProvider i18n={i18n}>
      <ConfigProvider theme={theme}>
        <AntApp message={{ top: 16, maxCount: 3 }}>
          <FeedbackHost />
          <RouterProvider router={router} />
        </AntApp>
      </ConfigProvider>
    </I18nextProvider>
  );
}
