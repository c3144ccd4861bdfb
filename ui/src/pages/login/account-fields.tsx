// The inputs of the account pages: a label over a grey field, with an area-code select in
// front of the account, a send button inside the code field and an eye in the password.
import { ConfigProvider, Select } from 'antd';
import { useEffect, useId, useRef, useState, type ReactNode, type RefObject } from 'react';
import { useTranslation } from 'react-i18next';
import type { AreaCodeValue } from '../../cloud/api';
import type { AreaCodeLoad, AreaCodeOption } from './account-rules';
import { EyeIcon, EyeOffIcon } from './login-icons';
import { useFittedPlaceholder } from './use-fitted-placeholder';

interface FieldFrameProps {
  label: string;
  inputId: string;
  width: number;
  before?: ReactNode;
  after?: ReactNode;
  className?: string;
  // A rule the field's text breaks, shown under the field without moving the layout.
  hint?: string | null;
  children: ReactNode;
}

function FieldFrame({ label, inputId, width, before, after, className, hint, children }: FieldFrameProps) {
  const hintId = `${inputId}-hint`;
  return (
    <div className={`account-field ${className ?? ''}`} style={{ width }}>
      <label className="account-field__label" htmlFor={inputId}>
        {label}
      </label>
      <div className="account-field__box" aria-describedby={hint ? hintId : undefined}>
        {before}
        {children}
        {after}
      </div>
      {hint && (
        <div className="account-field__hint" id={hintId} role="status">
          {hint}
        </div>
      )}
    </div>
  );
}

interface TextProps {
  label: string;
  placeholder: string;
  value: string;
  onChange: (value: string) => void;
  width: number;
  autoFocus?: boolean;
  inputRef?: RefObject<HTMLInputElement | null>;
  type?: 'text' | 'password';
}

// The input with its hint drawn over it rather than as the native placeholder, so a long
// hint can take a smaller size or a second line instead of being cut (see
// useFittedPlaceholder). The native placeholder stays for assistive technology, unseen.
function Input({
  id,
  placeholder,
  value,
  onChange,
  autoFocus,
  inputRef,
  type = 'text',
}: Omit<TextProps, 'label' | 'width'> & { id: string }) {
  const ownRef = useRef<HTMLInputElement>(null);
  const ref = inputRef ?? ownRef;
  const fit = useFittedPlaceholder(ref, placeholder);
  return (
    <span className="account-field__slot">
      <input
        id={id}
        ref={ref}
        className="account-field__input"
        type={type}
        value={value}
        placeholder={placeholder}
        title={placeholder}
        autoFocus={autoFocus}
        autoComplete="off"
        spellCheck={false}
        onChange={(event) => onChange(event.target.value)}
      />
      {value === '' && (
        <span
          className="account-field__placeholder"
          aria-hidden="true"
          style={{ fontSize: fit.size, WebkitLineClamp: fit.lines }}
        >
          {placeholder}
        </span>
      )}
    </span>
  );
}

export function TextInput({ label, width, ...input }: TextProps) {
  const id = useId();
  return (
    <FieldFrame label={label} inputId={id} width={width}>
      <Input {...input} id={id} />
    </FieldFrame>
  );
}

const AREA_SELECT_THEME = {
  components: {
    Select: {
      fontSize: 16,
      optionFontSize: 16,
      colorText: '#1B1F25',
      colorTextPlaceholder: '#5D6C89',
    },
  },
};

interface AccountInputProps extends Omit<TextProps, 'type'> {
  // The select shows only while the account counts as a mobile number.
  phone: boolean;
  areaCodes: AreaCodeOption[];
  areaCode: AreaCodeValue | null;
  onAreaCode: (areaCode: AreaCodeValue) => void;
  areaCodeLoad: AreaCodeLoad;
  onReloadAreaCodes: () => void;
}

function ReloadIcon() {
  return (
    <svg
      width="16"
      height="16"
      viewBox="0 0 24 24"
      fill="none"
      stroke="currentColor"
      strokeWidth="2"
      strokeLinecap="round"
      aria-hidden="true"
    >
      <path d="M20 12a8 8 0 1 1-2.34-5.66M20 4v4h-4" />
    </svg>
  );
}

export function AccountInput({
  label,
  width,
  phone,
  areaCodes,
  areaCode,
  onAreaCode,
  areaCodeLoad,
  onReloadAreaCodes,
  ...input
}: AccountInputProps) {
  const { t } = useTranslation();
  const id = useId();
  // Area codes that failed to load can be asked for again from here. No tooltip: the button
  // goes away with the click, and the web view would leave its tooltip standing.
  const reload = (
    <>
      <button
        type="button"
        className="area-code-reload"
        aria-label={t('BTN.RELOAD_AREA_CODES')}
        onClick={onReloadAreaCodes}
      >
        <ReloadIcon />
        <span>{t('BTN.RETRY')}</span>
      </button>
      <span className="account-field__divider" />
    </>
  );
  let select: ReactNode = null;
  if (phone && areaCodeLoad === 'failed') select = reload;
  else if (phone)
    select = (
      <ConfigProvider theme={AREA_SELECT_THEME}>
        <Select
          loading={areaCodeLoad === 'loading'}
          className="area-code-select"
          variant="borderless"
          value={areaCode ?? undefined}
          options={areaCodes}
          onChange={(value: AreaCodeValue) => onAreaCode(value)}
          showSearch={{ optionFilterProp: 'label' }}
          popupMatchSelectWidth={false}
          listHeight={240}
        />
        <span className="account-field__divider" />
      </ConfigProvider>
    );
  return (
    <FieldFrame label={label} inputId={id} width={width} className="account-field--account" before={select}>
      <Input {...input} id={id} />
    </FieldFrame>
  );
}

export const COUNTDOWN_SECONDS = 60;

interface CodeInputProps extends Omit<TextProps, 'type' | 'inputRef' | 'autoFocus'> {
  // The view's send-code action; true when a code went out.
  onSend: () => Promise<boolean>;
}

export function CodeInput({ label, width, onSend, ...input }: CodeInputProps) {
  const { t } = useTranslation();
  const [sending, setSending] = useState(false);
  const [countdown, setCountdown] = useState(0);
  const inputRef = useRef<HTMLInputElement>(null);
  const id = useId();

  // One tick a second for as long as the countdown runs.
  const counting = countdown > 0;
  useEffect(() => {
    if (!counting) return;
    const timer = window.setInterval(() => setCountdown((seconds) => Math.max(seconds - 1, 0)), 1000);
    return () => window.clearInterval(timer);
  }, [counting]);

  // A double click must not ask for two captchas or send two codes.
  const inFlight = useRef(false);
  const send = async () => {
    if (inFlight.current) return;
    inFlight.current = true;
    setSending(true);
    let sent: boolean;
    try {
      sent = await onSend();
    } finally {
      inFlight.current = false;
      setSending(false);
    }
    if (sent) {
      setCountdown(COUNTDOWN_SECONDS);
      inputRef.current?.focus();
    }
  };

  let caption = t('LABEL.SEND_CODE');
  if (sending) caption = t('LABEL.SENDING');
  else if (countdown > 0) caption = `${countdown}s`;

  const button = (
    <button type="button" className="code-field__send" disabled={sending || countdown > 0} onClick={() => void send()}>
      {caption}
    </button>
  );
  return (
    <FieldFrame label={label} inputId={id} width={width} className="account-field--code" after={button}>
      <Input {...input} id={id} inputRef={inputRef} />
    </FieldFrame>
  );
}

export function PasswordInput({ label, width, hint, ...input }: Omit<TextProps, 'type'> & { hint?: string | null }) {
  const [shown, setShown] = useState(false);
  const id = useId();
  const eye = (
    <button
      type="button"
      className="password-field__eye"
      aria-label={shown ? 'hide' : 'show'}
      aria-pressed={shown}
      onClick={() => setShown((value) => !value)}
    >
      {shown ? <EyeOffIcon /> : <EyeIcon />}
    </button>
  );
  return (
    <FieldFrame label={label} inputId={id} width={width} className="account-field--password" after={eye} hint={hint}>
      <Input {...input} id={id} type={shown ? 'text' : 'password'} />
    </FieldFrame>
  );
}
