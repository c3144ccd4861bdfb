import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { App } from './app';
import { requestCaptchaToken } from './cloud/captcha/captcha';
import { isHarness } from './shell/bridge';
import { closeThroughGuard, setCloseGuard } from './shell/close-guard';
import { loadLaterPages } from './shell/router';
import './styles/fonts.css';
import './styles/global.css';

// In the test harness (never in the product window) browser tests reach two pieces of the
// frame directly, before any page uses them: the captcha and the close-guard slot.
if (isHarness()) {
  Object.assign(window, {
    velkHarness: {
      requestCaptchaToken: () => requestCaptchaToken(document.body),
      setCloseGuard: (answer: boolean | null) => setCloseGuard(answer === null ? null : () => Promise.resolve(answer)),
    },
  });
}

// The product window offers the window manager's close (Alt+F4, the taskbar) to the page;
// taking it sends it through the same close guard as the title bar's button. A request
// that comes while one is still being decided (a second Alt+F4 under the dialog) is taken
// and dropped.
let closeRequested = false;
window.addEventListener('velk-close-request', (event) => {
  event.preventDefault();
  if (closeRequested) return;
  closeRequested = true;
  void closeThroughGuard()
    .catch(() => undefined)
    .finally(() => {
      closeRequested = false;
    });
});

createRoot(document.getElementById('root')!).render(
  <StrictMode>
    <App />
  </StrictMode>,
);

// The other pages' code is fetched once the first page has painted, not before it.
requestAnimationFrame(() => setTimeout(() => void loadLaterPages(), 0));
