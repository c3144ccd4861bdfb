import { describe, expect, it } from 'vitest';
import {
  passwordLengthHint,
  areaCodeOptions,
  codeLoginWarning,
  initialPhoneFlag,
  isPhoneAccount,
  isPhoneForPasswordLogin,
  passwordLoginWarning,
  registerWarning,
  resetPasswordWarning,
  sendCodeWarning,
  VIEWS,
  type AccountFields,
} from './account-rules';

describe('phone flag of code login, reset and registration', () => {
  it.each([
    ['', false],
    ['123', false],
    ['1234', true],
    ['13800138000', true],
    ['0000', true],
    ['1234a', false],
    ['12 34', false],
    [' 1234', false],
    ['+861380', false],
    ['١٢٣٤', false], // Arabic-Indic digits are not decimal digits here
    ['１２３４', false], // nor are full-width ones
    ['demo@velk.test', false],
  ])('%j -> %s', (account, phone) => {
    expect(isPhoneAccount(account)).toBe(phone);
  });

  it('is judged on entry by code login only; reset and registration wait for an edit', () => {
    expect(initialPhoneFlag(VIEWS.codeLogin, '13800138000')).toBe(true);
    expect(initialPhoneFlag(VIEWS.codeLogin, '123')).toBe(false);
    expect(initialPhoneFlag(VIEWS.forgetPassword, '13800138000')).toBe(false);
    expect(initialPhoneFlag(VIEWS.register, '13800138000')).toBe(false);
  });
});

describe('password login: e-mail only with "@"', () => {
  it.each([
    ['demo@velk.test', false],
    ['@', false],
    ['13800138000', true],
    ['someone', true],
    ['123', true],
  ])('%j counts as a mobile number: %s', (account, phone) => {
    expect(isPhoneForPasswordLogin(account)).toBe(phone);
  });
});

describe('area codes', () => {
  it('label each code with "+" and keep the value as the service typed it', () => {
    expect(areaCodeOptions([{ internationalAreaCode: 86 }, { internationalAreaCode: '1' }])).toEqual([
      { label: '+86', value: 86 },
      { label: '+1', value: '1' },
    ]);
  });
  it('make an empty list of anything that is not a list', () => {
    expect(areaCodeOptions(null)).toEqual([]);
    expect(areaCodeOptions({ code: 200 })).toEqual([]);
  });
});

const complete: AccountFields = {
  account: '13800138000',
  password: 'secret1',
  repassword: 'secret1',
  code: '123456',
  phone: true,
  areaCode: 86,
};

describe('checks before each call', () => {
  it('login: view 1 trims, view 2 takes the fields as typed', () => {
    expect(passwordLoginWarning({ account: '  ', password: 'x' })).toBe('WARN.NO_ACCOUNT');
    expect(passwordLoginWarning({ account: 'a', password: '  ' })).toBe('WARN.NO_PASSWORD');
    expect(passwordLoginWarning({ account: ' a ', password: ' x ' })).toBeNull();
    expect(codeLoginWarning({ account: '', password: '', code: '' })).toBe('WARN.NO_ACCOUNT');
    expect(codeLoginWarning({ account: ' ', password: '', code: '' })).toBe('WARN.NO_VERIFICATION_CODE');
    expect(codeLoginWarning({ account: ' ', password: '', code: '1' })).toBeNull();
  });

  it('sending a code: account, then the area code of a mobile number', () => {
    expect(sendCodeWarning({ account: '', password: '', phone: true, areaCode: null })).toBe('WARN.NO_ACCOUNT');
    expect(sendCodeWarning({ account: '1380', password: '', phone: true, areaCode: null })).toBe('WARN.NO_AREA_CODE');
    expect(sendCodeWarning({ account: 'a@b.c', password: '', phone: false, areaCode: null })).toBeNull();
    // An area code of 0 is chosen, not missing.
    expect(sendCodeWarning({ account: '1380', password: '', phone: true, areaCode: 0 })).toBeNull();
  });

  it('a mobile number whose area codes failed to load is sent to their Retry, on every view', () => {
    const fields: AccountFields = { ...complete, areaCode: null, areaCodeLoad: 'failed' };
    expect(sendCodeWarning(fields)).toBe('WARN.AREA_CODES_NOT_LOADED');
    expect(resetPasswordWarning(fields)).toBe('WARN.AREA_CODES_NOT_LOADED');
    expect(registerWarning(fields)).toBe('WARN.AREA_CODES_NOT_LOADED');
    expect(sendCodeWarning({ ...fields, areaCodeLoad: 'loading' })).toBe('WARN.NO_AREA_CODE');
    expect(sendCodeWarning({ ...fields, phone: false })).toBeNull();
  });

  // Each row breaks the fields in several ways at once; the first check in order wins.
  const cases: Array<[string, Partial<AccountFields>, string | null, string | null]> = [
    [
      'everything missing, phone',
      { account: '', code: '', password: '', repassword: '', areaCode: null },
      'WARN.NO_AREA_CODE',
      'WARN.NO_ACCOUNT',
    ],
    [
      'everything missing, e-mail',
      { account: '', code: '', password: '', repassword: '', phone: false, areaCode: null },
      'WARN.NO_VERIFICATION_CODE',
      'WARN.NO_ACCOUNT',
    ],
    [
      'no code, passwords differ, no area code',
      { code: '', repassword: 'other', areaCode: null },
      'WARN.NO_AREA_CODE',
      'WARN.NO_VERIFICATION_CODE',
    ],
    [
      'no code, passwords differ',
      { code: '', repassword: 'other' },
      'WARN.NO_VERIFICATION_CODE',
      'WARN.NO_VERIFICATION_CODE',
    ],
    [
      'repeated password empty, no area code',
      { repassword: '', areaCode: null },
      'WARN.NO_AREA_CODE',
      'WARN.NO_PASSWORD',
    ],
    ['password empty, passwords differ', { password: '' }, 'WARN.NO_PASSWORD', 'WARN.NO_PASSWORD'],
    [
      'passwords differ, no area code',
      { repassword: 'secret2', areaCode: null },
      'WARN.NO_AREA_CODE',
      'WARN.REPASSWORD_ERROR',
    ],
    ['passwords differ', { repassword: 'secret2' }, 'WARN.REPASSWORD_ERROR', 'WARN.REPASSWORD_ERROR'],
    ['no area code only', { areaCode: null }, 'WARN.NO_AREA_CODE', 'WARN.NO_AREA_CODE'],
    // The reset has no account check of its own: the service answers for it.
    ['no account only', { account: '' }, null, 'WARN.NO_ACCOUNT'],
    ['complete', {}, null, null],
    ['complete e-mail without area code', { account: 'a@b.c', phone: false, areaCode: null }, null, null],
  ];
  it.each(cases)('%s: reset -> %s, register -> %s', (_name, change, reset, register) => {
    const fields = { ...complete, ...change };
    expect(resetPasswordWarning(fields)).toBe(reset);
    expect(registerWarning(fields)).toBe(register);
  });
});

describe('length hint of a new password', () => {
  it.each([
    ['', null],
    ['12345', 'LABEL.PASSWORD_RULE'],
    ['123456', null],
    ['x'.repeat(32), null],
    ['x'.repeat(33), 'LABEL.PASSWORD_RULE'],
    // Characters, not UTF-16 units: six CJK or emoji characters are six.
    ['密码密码密码', null],
    ['😀😀😀', 'LABEL.PASSWORD_RULE'],
  ])('%j gives %s', (password, hint) => {
    expect(passwordLengthHint(password)).toBe(hint);
  });
});
