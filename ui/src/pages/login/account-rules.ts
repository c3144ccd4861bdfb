// The account pages' pure rules: when an account counts as a mobile number, the area-code
// options, the order of the checks before each cloud call and the stored login.
import type { AreaCode, AreaCodeValue } from '../../cloud/api';
import type { TranslationKey } from '../../i18n';

export const VIEWS = {
  passwordLogin: 1,
  codeLogin: 2,
  forgetPassword: 3,
  register: 4,
} as const;
export type View = (typeof VIEWS)[keyof typeof VIEWS];

// The views whose account field may carry an area code.
export const hasAreaCode = (view: View) => view !== VIEWS.passwordLogin;

// Code login, password reset and registration: a mobile number is more than three
// characters, every one a decimal digit. Shorter digit runs are too short to tell.
export function isPhoneAccount(account: string): boolean {
  return account.length > 3 && /^[0-9]+$/.test(account);
}

// Password login knows no area code: anything that is not an e-mail address is sent as a
// mobile number.
export function isPhoneForPasswordLogin(account: string): boolean {
  return !account.includes('@');
}

// The phone flag a view starts with: code login judges the account carried over from the
// view before; password reset and registration wait for the first edit.
export function initialPhoneFlag(view: View, account: string): boolean {
  return view === VIEWS.codeLogin ? isPhoneAccount(account) : false;
}

// Where the area codes of a view stand: on their way, there, or failed (offered again).
export type AreaCodeLoad = 'loading' | 'loaded' | 'failed';

export interface AreaCodeOption {
  label: string;
  value: AreaCodeValue;
}

export function areaCodeOptions(entries: unknown): AreaCodeOption[] {
  if (!Array.isArray(entries)) return [];
  return (entries as AreaCode[])
    .filter(
      (entry) =>
        entry !== null &&
        typeof entry === 'object' &&
        entry.internationalAreaCode !== undefined &&
        entry.internationalAreaCode !== null,
    )
    .map((entry) => ({ label: `+${entry.internationalAreaCode}`, value: entry.internationalAreaCode }));
}

export type Warning = TranslationKey;

export interface AccountFields {
  account: string;
  password: string;
  // Views 2 to 4.
  code?: string;
  // Views 3 and 4.
  repassword?: string;
  phone?: boolean;
  areaCode?: AreaCodeValue | null;
  areaCodeLoad?: AreaCodeLoad;
}

// A mobile number without an area code: when the codes failed to load there is nothing to
// choose from, and the warning sends the user to the select's Retry instead.
function areaCodeWarning(fields: AccountFields): Warning | null {
  if (fields.phone !== true || (fields.areaCode !== undefined && fields.areaCode !== null)) return null;
  return fields.areaCodeLoad === 'failed' ? 'WARN.AREA_CODES_NOT_LOADED' : 'WARN.NO_AREA_CODE';
}
const passwordMissing = (fields: AccountFields) => fields.password === '' || (fields.repassword ?? '') === '';

// Each returns the warning of the first failed check, or null when the call may go out.

export function passwordLoginWarning({ account, password }: AccountFields): Warning | null {
  if (account.trim() === '') return 'WARN.NO_ACCOUNT';
  if (password.trim() === '') return 'WARN.NO_PASSWORD';
  return null;
}

export function codeLoginWarning({ account, code = '' }: AccountFields): Warning | null {
  if (account === '') return 'WARN.NO_ACCOUNT';
  if (code === '') return 'WARN.NO_VERIFICATION_CODE';
  return null;
}

export function sendCodeWarning(fields: AccountFields): Warning | null {
  if (fields.account === '') return 'WARN.NO_ACCOUNT';
  const areaCode = areaCodeWarning(fields);
  if (areaCode) return areaCode;
  return null;
}

export function resetPasswordWarning(fields: AccountFields): Warning | null {
  const areaCode = areaCodeWarning(fields);
  if (areaCode) return areaCode;
  if ((fields.code ?? '') === '') return 'WARN.NO_VERIFICATION_CODE';
  if (passwordMissing(fields)) return 'WARN.NO_PASSWORD';
  if (fields.password !== fields.repassword) return 'WARN.REPASSWORD_ERROR';
  return null;
}

export function registerWarning(fields: AccountFields): Warning | null {
  if (fields.account === '') return 'WARN.NO_ACCOUNT';
  if ((fields.code ?? '') === '') return 'WARN.NO_VERIFICATION_CODE';
  if (passwordMissing(fields)) return 'WARN.NO_PASSWORD';
  if (fields.password !== fields.repassword) return 'WARN.REPASSWORD_ERROR';
  const areaCode = areaCodeWarning(fields);
  if (areaCode) return areaCode;
  return null;
}

// What a reset or a registration sends for the area code when none is chosen.
export const areaCodeOrEmpty = (areaCode: AreaCodeValue | null | undefined): AreaCodeValue => areaCode ?? '';

export const companyNameFor = (account: string) => `Company_${account}`;

export const PASSWORD_MIN_LENGTH = 6;
export const PASSWORD_MAX_LENGTH = 32;

// The hint for a new password (reset and registration) whose length the service refuses;
// null while the field is empty or the length is allowed.
export function passwordLengthHint(password: string): TranslationKey | null {
  const length = [...password].length;
  if (length === 0 || (length >= PASSWORD_MIN_LENGTH && length <= PASSWORD_MAX_LENGTH)) return null;
  return 'LABEL.PASSWORD_RULE';
}
