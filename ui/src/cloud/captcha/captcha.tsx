import { createRoot } from 'react-dom/client';
import { translate } from '../../i18n';
import { getCloudBase, joinUrl } from '../config';
import { CHECK_CAPTCHA_PATH, GEN_CAPTCHA_PATH } from './captcha-exchange';
import { CaptchaWidget, type CaptchaTexts } from './captcha-widget';

interface OpenWidget {
  destroy(): void;
}

// At most one widget exists; asking again destroys the one still open.
let openWidget: OpenWidget | null = null;

function captionsNow(): CaptchaTexts {
  const keys = [
    'slider_title',
    'concat_title',
    'image_click_title',
    'image_click_confirm_text',
    'rotate_title',
    'disable_title',
    'disable_default_message',
    'required_bind_el',
    'required_request_captcha_data_url',
    'required_valid_captcha_url',
    'invalid_captcha_data',
    'unknown_captcha_type',
    'tips_success',
    'tips_error',
    'tips_4001',
    'tips_network_error',
  ] as const;
  const captions = Object.fromEntries(keys.map((key) => [key, translate(`CAPTCHA.${key}`)]));
  return {
    ...captions,
    loading: translate('LABEL.LOADING'),
    retry: translate('BTN.RETRY'),
    unreachable: translate('WARN.CLOUD_UNREACHABLE'),
    timeout: translate('WARN.CLOUD_TIMEOUT'),
  } as unknown as CaptchaTexts;
}

// Shows a captcha challenge over the page and resolves with the token the service hands out
// once it is solved, or with "" when the user closes the widget (or another request replaces
// it). Rejects only when the widget cannot be set up.
export function requestCaptchaToken(anchor: HTMLElement | null): Promise<string> {
  openWidget?.destroy();
  openWidget = null;
  // Captions are taken in the UI language of the moment the widget opens.
  const texts = captionsNow();
  if (!anchor) return Promise.reject(new Error(texts.required_bind_el));

  return new Promise<string>((resolve, reject) => {
    const container = document.createElement('div');
    anchor.appendChild(container);
    const root = createRoot(container);
    let settled = false;

    const finish = (token: string) => {
      if (settled) return;
      settled = true;
      if (openWidget === handle) openWidget = null;
      // Unmounting from inside the widget's own event handler must wait for React to finish.
      setTimeout(() => {
        root.unmount();
        container.remove();
      });
      resolve(token);
    };
    const handle: OpenWidget = { destroy: () => finish('') };
    openWidget = handle;

    getCloudBase().then(
      (base) => {
        if (settled) return;
        root.render(
          <CaptchaWidget
            genUrl={joinUrl(base, GEN_CAPTCHA_PATH)}
            checkUrl={joinUrl(base, CHECK_CAPTCHA_PATH)}
            texts={texts}
            onFinish={finish}
          />,
        );
      },
      (error: unknown) => {
        settled = true;
        openWidget = null;
        root.unmount();
        container.remove();
        reject(error);
      },
    );
  });
}
