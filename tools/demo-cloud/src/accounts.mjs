// Accounts, verification codes, access tokens and companies, all kept in memory.
import { randomBytes, randomInt } from 'node:crypto';

// Result codes the service answers with; the client has texts for most of them.
export const CODES = {
  OK: 200,
  FAILED: 500,
  TOKEN_INVALID: 507,
  TOKEN_EMPTY: 508,
  ACCOUNT_EXISTS: 511,
  ACCOUNT_MISSING: 512,
  CODE_WRONG: 513,
  TOO_FREQUENT: 515,
  AREA_CODE_REQUIRED: 558,
  PHONE_FORMAT: 560,
  PASSWORD_REQUIRED: 562,
  PASSWORD_LENGTH: 563,
  PASSWORD_WRONG: 564,
  CODE_REQUIRED: 565,
  EMAIL_FORMAT: 567,
  PHONE_REQUIRED: 570,
  CAPTCHA_FAILED: 575,
};

const CODE_TTL_MS = 10 * 60 * 1000;
const PASSWORD_MIN = 6;
const PASSWORD_MAX = 32;

export class Refusal extends Error {
  constructor(code, message) {
    super(message);
    this.code = code;
  }
}

const refuse = (code, message) => {
  throw new Refusal(code, message);
};

const EMAIL = /^[^\s@]+@[^\s@]+\.[^\s@]+$/;
const PHONE = /^\d{4,20}$/;

function checkPassword(password) {
  if (typeof password !== 'string' || password === '') refuse(CODES.PASSWORD_REQUIRED, 'password is required');
  if (password.length < PASSWORD_MIN || password.length > PASSWORD_MAX)
    refuse(CODES.PASSWORD_LENGTH, `password must have ${PASSWORD_MIN} to ${PASSWORD_MAX} characters`);
}

export function createAccountStore({ now = Date.now, onCode = () => {}, resendAfterMs = 60_000 } = {}) {
  const accounts = new Map();
  const codes = new Map();
  const sessions = new Map();

  const key = (account) => String(account ?? '').trim().toLowerCase();

  function issueCode(account) {
    const k = key(account);
    const previous = codes.get(k);
    if (previous && now() - previous.sentAt < resendAfterMs) refuse(CODES.TOO_FREQUENT, 'code sent less than a minute ago');
    const code = String(randomInt(0, 1_000_000)).padStart(6, '0');
    codes.set(k, { code, sentAt: now(), expires: now() + CODE_TTL_MS });
    onCode(String(account), code);
    return code;
  }

  // A code is used up by the first operation that accepts it.
  function useCode(account, code) {
    if (typeof code !== 'string' || code === '') refuse(CODES.CODE_REQUIRED, 'verification code is required');
    const entry = codes.get(key(account));
    if (!entry || entry.expires < now() || entry.code !== code) refuse(CODES.CODE_WRONG, 'verification code is wrong');
    codes.delete(key(account));
  }

  function startSession(account, device) {
    const accessToken = randomBytes(24).toString('hex');
    sessions.set(accessToken, { account: account.account, device, since: now() });
    return { accessToken, tokenType: 'bearer', expiresIn: 7200, account: account.account };
  }

  return {
    addAccount({ account, password, accountType, areaCode = null }) {
      accounts.set(key(account), { account: String(account), password, accountType, areaCode, companies: [] });
    },

    sendPhoneCode({ areaCode, phone }) {
      if (!areaCode && areaCode !== 0) refuse(CODES.AREA_CODE_REQUIRED, 'area code is required');
      if (!phone) refuse(CODES.PHONE_REQUIRED, 'phone number is required');
      if (!PHONE.test(String(phone))) refuse(CODES.PHONE_FORMAT, 'phone number is malformed');
      issueCode(phone);
    },

    sendEmailCode({ email }) {
      if (typeof email !== 'string' || !EMAIL.test(email)) refuse(CODES.EMAIL_FORMAT, 'e-mail address is malformed');
      issueCode(email);
    },

    passwordLogin({ username, password }, device) {
      const account = accounts.get(key(username));
      if (typeof password !== 'string' || password === '') refuse(CODES.PASSWORD_REQUIRED, 'password is required');
      if (!account) refuse(CODES.ACCOUNT_MISSING, 'account does not exist');
      if (account.password !== password) refuse(CODES.PASSWORD_WRONG, 'password is wrong');
      return startSession(account, device);
    },

    codeLogin({ username, password: code }, device) {
      const account = accounts.get(key(username));
      if (!account) refuse(CODES.ACCOUNT_MISSING, 'account does not exist');
      useCode(username, code);
      return startSession(account, device);
    },

    register({ accountType, account, password, verificationCode, areaCode }) {
      if (!account) refuse(CODES.ACCOUNT_MISSING, 'account is required');
      if (accounts.has(key(account))) refuse(CODES.ACCOUNT_EXISTS, 'account already exists');
      if (accountType === 1 && !areaCode) refuse(CODES.AREA_CODE_REQUIRED, 'area code is required');
      if (accountType !== 1 && !EMAIL.test(String(account))) refuse(CODES.EMAIL_FORMAT, 'e-mail address is malformed');
      checkPassword(password);
      useCode(account, verificationCode);
      this.addAccount({ account, password, accountType, areaCode: accountType === 1 ? areaCode : null });
      return null;
    },

    resetPassword({ account, password, verificationCode }) {
      const existing = accounts.get(key(account));
      if (!existing) refuse(CODES.ACCOUNT_MISSING, 'account does not exist');
      checkPassword(password);
      useCode(account, verificationCode);
      existing.password = password;
      return null;
    },

    addCompany(accessToken, { name, phone, email }) {
      if (!accessToken) refuse(CODES.TOKEN_EMPTY, 'token is empty');
      const session = sessions.get(accessToken);
      if (!session) refuse(CODES.TOKEN_INVALID, 'token is invalid');
      if (typeof name !== 'string' || name.trim() === '') refuse(CODES.FAILED, 'company name is required');
      const account = accounts.get(key(session.account));
      const company = { id: randomInt(1, 1_000_000_000), name, phone: phone ?? null, email: email ?? null };
      account.companies.push(company);
      return company;
    },

    // For tests and the console.
    lastCode(account) {
      return codes.get(key(account))?.code ?? null;
    },
    describe(account) {
      const found = accounts.get(key(account));
      return found ? { account: found.account, accountType: found.accountType, areaCode: found.areaCode, companies: found.companies } : null;
    },
  };
}
