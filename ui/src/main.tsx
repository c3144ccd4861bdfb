import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { App } from './app';
import { requestCaptchaToken } from './cloud/captcha/captcha';
import { isHarness } from './shell/bridge';
import './styles/fonts.css';
import './styles/global.css';

// In the test harness (never in the product window) browser tests may open the captcha
// directly, before any page offers it.
if (isHarness()) {
  Object.assign(window, { velkHarness: { requestCaptchaToken: () => requestCaptchaToken(document.body) } });
}

createRoot(document.getElementById('root')!).render(
  <StrictMode>
    <App />
  </StrictMode>,
);
