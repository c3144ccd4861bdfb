import { useEffect, useRef, useState, type ReactNode } from 'react';
import { useTranslation } from 'react-i18next';
import { useNavigate } from 'react-router-dom';
import { IconButton, LinkRow, PrimaryButton, SecondaryButton } from '../../components/buttons';
import { useBusyAction, type ActionEnd } from '../../hooks/use-busy-action';
import { PATHS } from '../../shell/paths';
import { logIn, registerAccount, resetPassword, sendVerificationCode } from './account-actions';
import { AccountInput, CodeInput, PasswordInput, TextInput } from './account-fields';
import { hasAreaCode, initialPhoneFlag, isPhoneAccount, passwordLengthHint, VIEWS, type View } from './account-rules';
import { LockIcon, PersonIcon, PhoneIcon } from './login-icons';
import { useAreaCodes } from './use-area-codes';
import './login.css';

const NARROW = 480;
const WIDE = 320;

interface Shared {
  account: string;
  setAccount: (account: string) => void;
  password: string;
  setPassword: (password: string) => void;
  goTo: (view: View) => void;
}

// Enter submits only from the view's own text fields: not from a focused link or button
// (which run their own click) and not from the area-code search.
function isFormField(target: EventTarget | null): boolean {
  return target instanceof HTMLInputElement && target.classList.contains('account-field__input');
}

// One of the four views. It is mounted afresh on every switch, so everything but the shared
// account and password starts empty.
function AccountView({ view, shared }: { view: View; shared: Shared }) {
  const { t } = useTranslation();
  const navigate = useNavigate();
  const { account, setAccount, password, setPassword, goTo } = shared;
  const [code, setCode] = useState('');
  const [repassword, setRepassword] = useState('');
  const [phone, setPhone] = useState(() => initialPhoneFlag(view, account));
  const areaCodes = useAreaCodes(view);
  const captchaAnchor = useRef<HTMLDivElement>(null);

  const fields = {
    account,
    password,
    code,
    repassword,
    phone,
    areaCode: areaCodes.areaCode,
    areaCodeLoad: areaCodes.load,
  };

  const editAccount = (value: string) => {
    setAccount(value);
    if (hasAreaCode(view)) setPhone(isPhoneAccount(value));
  };

  // One request in flight per button: a second click (or Enter) while the first runs, or
  // after it has led on to another page or view, does nothing.
  const login = useBusyAction(async (): Promise<ActionEnd> => {
    if (!(await logIn(view, fields))) return 'stays';
    void navigate(PATHS.success);
    return 'moved-on';
  });
  const reset = useBusyAction(async (): Promise<ActionEnd> => {
    if (!(await resetPassword(fields))) return 'stays';
    goTo(VIEWS.passwordLogin);
    return 'moved-on';
  });
  const registration = useBusyAction(async (): Promise<ActionEnd> => {
    if (!(await registerAccount(fields))) return 'stays';
    goTo(VIEWS.passwordLogin);
    return 'moved-on';
  });
  const sendCode = () => sendVerificationCode(fields, captchaAnchor.current);

  // Enter in one of the form's fields logs in on the two login views, with the fields as
  // they are now.
  const runLogin = login.run;
  useEffect(() => {
    if (view !== VIEWS.passwordLogin && view !== VIEWS.codeLogin) return;
    const onKeyDown = (event: KeyboardEvent) => {
      if (event.key !== 'Enter' || event.isComposing || !isFormField(event.target)) return;
      event.preventDefault();
      void runLogin();
    };
    window.addEventListener('keydown', onKeyDown);
    return () => window.removeEventListener('keydown', onKeyDown);
  }, [view, runLogin]);

  const width = view === VIEWS.passwordLogin || view === VIEWS.codeLogin ? NARROW : WIDE;
  const accountField =
    view === VIEWS.passwordLogin ? (
      <TextInput
        label={t('LABEL.ACCOUNT')}
        placeholder={t('LABEL.ACCOUNT_TIPS')}
        value={account}
        onChange={editAccount}
        width={width}
        autoFocus
      />
    ) : (
      <AccountInput
        label={t('LABEL.ACCOUNT')}
        placeholder={t('LABEL.ACCOUNT_TIPS')}
        value={account}
        onChange={editAccount}
        width={width}
        autoFocus
        phone={phone}
        areaCodes={areaCodes.options}
        areaCode={areaCodes.areaCode}
        onAreaCode={areaCodes.setAreaCode}
        areaCodeLoad={areaCodes.load}
        onReloadAreaCodes={areaCodes.reload}
      />
    );
  // A new password (reset, registration) is told the length rule as soon as it breaks it.
  const newPassword = view === VIEWS.forgetPassword || view === VIEWS.register;
  const lengthHint = newPassword ? passwordLengthHint(password) : null;
  const passwordField = (
    <PasswordInput
      label={t('LABEL.PASSWORD')}
      placeholder={t('LABEL.PASSWORD_TIPS')}
      value={password}
      onChange={setPassword}
      width={width}
      hint={lengthHint && t(lengthHint)}
    />
  );
  const codeField = (
    <CodeInput
      label={t('LABEL.VERIFICATION_CODE')}
      placeholder={t('LABEL.VERIFICATION_TIPS')}
      value={code}
      onChange={setCode}
      width={width}
      onSend={sendCode}
    />
  );
  const repasswordField = (
    <PasswordInput
      label={t('LABEL.REPASSWORD')}
      placeholder={t('LABEL.REPASSWORD_TIPS')}
      value={repassword}
      onChange={setRepassword}
      width={width}
    />
  );

  let title: string;
  let subtitle: string;
  let body: ReactNode;
  let icons: ReactNode = null;
  let footer: ReactNode;
  const toRegister = (
    <LinkRow hint={t('LABEL.REGISTER_TIPS')} link={t('BTN.REGISTER')} onLink={() => goTo(VIEWS.register)} />
  );
  const forgetButton = (
    <IconButton icon={<LockIcon />} caption={t('BTN.FORGET_PASSWORD')} onClick={() => goTo(VIEWS.forgetPassword)} />
  );
  const loginButton = (
    <PrimaryButton busy={login.busy} onClick={() => void login.run()}>
      {t('BTN.LOGIN')}
    </PrimaryButton>
  );
  let links = toRegister;
  // Password reset and registration: account and code, then the password twice.
  const grid = (
    <div className="login-page__grid">
      {accountField}
      {codeField}
      {passwordField}
      {repasswordField}
    </div>
  );

  switch (view) {
    case VIEWS.passwordLogin:
    case VIEWS.codeLogin: {
      // The two login views differ only in the proof asked for after the account, and each
      // offers the switch to the other.
      const byPassword = view === VIEWS.passwordLogin;
      const switchButton = byPassword ? (
        <IconButton
          icon={<PhoneIcon />}
          caption={t('BTN.VERIFICATION_CODE_LOGIN')}
          onClick={() => goTo(VIEWS.codeLogin)}
        />
      ) : (
        <IconButton icon={<PersonIcon />} caption={t('BTN.PASSWORD_LOGIN')} onClick={() => goTo(VIEWS.passwordLogin)} />
      );
      title = 'TITLE.LOGIN';
      subtitle = 'LABEL.LOGIN';
      body = (
        <div className="login-page__column">
          {accountField}
          {byPassword ? passwordField : codeField}
        </div>
      );
      icons = (
        <>
          {switchButton}
          {forgetButton}
        </>
      );
      footer = loginButton;
      break;
    }
    case VIEWS.forgetPassword:
      title = 'TITLE.FORGET';
      subtitle = 'LABEL.FORGET_PASSWORD';
      body = grid;
      footer = (
        <>
          <SecondaryButton onClick={() => goTo(VIEWS.passwordLogin)}>{t('BTN.BACK')}</SecondaryButton>
          <PrimaryButton busy={reset.busy} onClick={() => void reset.run()}>
            {t('BTN.CONFIRM')}
          </PrimaryButton>
        </>
      );
      break;
    default:
      title = 'TITLE.CREATE';
      subtitle = 'LABEL.REGISTER';
      body = grid;
      links = <LinkRow hint={t('LABEL.LOGIN_TIPS')} link={t('BTN.LOGIN')} onLink={() => goTo(VIEWS.passwordLogin)} />;
      footer = (
        <PrimaryButton busy={registration.busy} onClick={() => void registration.run()}>
          {t('BTN.REGISTER')}
        </PrimaryButton>
      );
      break;
  }

  return (
    <main className="page login-page" data-page="login" data-view={view}>
      <h1 className="page-title">{t(title)}</h1>
      <h2 className="login-page__subtitle">{t(subtitle)}</h2>
      {body}
      <div className="login-page__links">{links}</div>
      <div className="login-page__icons">{icons}</div>
      <div className="login-page__footer">{footer}</div>
      {hasAreaCode(view) && <div ref={captchaAnchor} className="login-page__captcha-anchor" />}
    </main>
  );
}

// "/login": password login, code login, forgotten password and registration on one page.
// The account and the password belong to the page and survive switching views.
export function LoginPage() {
  const [view, setView] = useState<View>(VIEWS.passwordLogin);
  const [account, setAccount] = useState('');
  const [password, setPassword] = useState('');
  const shared: Shared = { account, setAccount, password, setPassword, goTo: setView };
  return <AccountView key={view} view={view} shared={shared} />;
}
