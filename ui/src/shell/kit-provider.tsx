import { App as AntApp, ConfigProvider } from 'antd';
import type { ReactNode } from 'react';
import { FeedbackHost } from './feedback';

const theme = {
  token: {
    colorPrimary: '#0636F9',
    colorText: '#1B1F25',
    fontFamily: "'OPPOSans', sans-serif",
  },
};

// The component kit's settings and the host of toasts and dialogs. Button texts are shown as
// the tables write them (the kit would otherwise space out two-character Chinese labels).
export function KitProvider({ children }: { children?: ReactNode }) {
  return (
    <ConfigProvider theme={theme} button={{ autoInsertSpace: false }}>
      <AntApp message={{ top: 16, maxCount: 3 }}>
        <FeedbackHost />
        {children}
      </AntApp>
    </ConfigProvider>
  );
}
