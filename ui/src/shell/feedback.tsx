// Toasts and the two dialogs. Texts are keys (or any text, which passes through unchanged)
// translated at the moment the toast or dialog opens; a dialog opens once the UI language
// that the core wants is in place.
import { App } from 'antd';
import { useEffect } from 'react';
import { MessageWithDetails } from '../components/error-details';
import { WarningIcon } from '../components/icons';
import { translate, whenUiLanguageKnown, type TranslateValues } from '../i18n';

type AppApi = ReturnType<typeof App.useApp>;
type FeedbackApi = Pick<AppApi, 'message' | 'modal'>;

let api: FeedbackApi | null = null;

// Mounted once inside antd's <App>, it hands the context-bound toast and modal functions to
// the module-level helpers below.
export function FeedbackHost() {
  const { message, modal } = App.useApp();
  useEffect(() => {
    api = { message, modal };
    return () => {
      api = null;
    };
  }, [message, modal]);
  return null;
}

function host(): FeedbackApi {
  if (!api) throw new Error('FeedbackHost is not mounted');
  return api;
}

export const toast = {
  success(text: string, values?: TranslateValues): void {
    void host().message.success(translate(text, values));
  },
  warning(text: string, values?: TranslateValues): void {
    void host().message.warning(translate(text, values));
  },
  error(text: string, values?: TranslateValues): void {
    void host().message.error(translate(text, values));
  },
};

export interface DialogTexts {
  title: string;
  content: string;
  values?: TranslateValues;
}

export interface ConfirmTexts extends DialogTexts {
  // Button texts (keys) for a question whose answers are actions, such as retry / exit;
  // by default Confirm and Cancel.
  okText?: string;
  cancelText?: string;
}

// Centred confirm dialog with a warning sign; true on OK, false on cancel. It answers once,
// however often its buttons are pressed.
export async function confirmDialog({
  title,
  content,
  values,
  okText = 'BTN.CONFIRM',
  cancelText = 'BTN.CANCEL',
}: ConfirmTexts): Promise<boolean> {
  await whenUiLanguageKnown();
  return new Promise((resolve) => {
    host().modal.confirm({
      title: translate(title, values),
      content: translate(content, values),
      icon: <WarningIcon />,
      centered: true,
      okText: translate(okText),
      cancelText: translate(cancelText),
      closable: false,
      keyboard: false,
      maskClosable: false,
      onOk: () => resolve(true),
      onCancel: () => resolve(false),
    });
  });
}

export interface ErrorDialogTexts extends DialogTexts {
  // Shown unchanged under a collapsed "Details" line (the text behind the message).
  details?: string;
}

// Centred error dialog with one OK button; resolves once acknowledged.
export async function errorDialog({ title, content, values, details }: ErrorDialogTexts): Promise<void> {
  await whenUiLanguageKnown();
  const message = translate(content, values);
  return new Promise((resolve) => {
    host().modal.error({
      title: translate(title, values),
      content: details === undefined ? message : <MessageWithDetails message={message} details={details} />,
      centered: true,
      okText: translate('BTN.CONFIRM'),
      keyboard: false,
      maskClosable: false,
      onOk: () => resolve(),
    });
  });
}
