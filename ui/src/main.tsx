import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { App } from './app';
import { requestCaptchaToken } from './cloud/captcha/captcha';
import { isHarness } from './shell/bridge';
import { setCloseGuard } from './shell/close-guard';
import './styles/fonts.css';
import './styles/global.css';

// In the test harness (never in the product window) browser tests reach two pieces of the
// frame directly, before any page uses them: the captcha and the close-guard slot.
if (isHarness()) {
  Object.assign(window, {
    velkHarness: {
      requestCaptchaToken: () => requestCaptchaToken(document.body),
      setCloseGuard: (answer: boolean | null) => setCloseGuard(answer === null ? null : async () => answer),
    },
  });
}

createRoot(document.getElementById('root')!).render(
  <StrictMode>
    <App />
  </StrictMode>,
);
