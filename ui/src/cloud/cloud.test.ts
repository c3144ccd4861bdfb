import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setUiLanguage } from '../i18n';
import * as api from './api';
import { cloudRequest, CLOUD_TIMEOUT_MS } from './client';
import { joinUrl, setCloudBaseForTests } from './config';

interface Sent {
  url: string;
  method: string;
  headers: Record<string, string>;
  body: unknown;
}

let sent: Sent[];

function answer(status: number, body: unknown) {
  return vi.fn(async (url: string, init: RequestInit) => {
    sent.push({
      url,
      method: init.method ?? 'GET',
      headers: { ...(init.headers as Record<string, string>) },
      body: init.body === undefined ? undefined : JSON.parse(init.body as string),
    });
    const text = typeof body === 'string' ? body : JSON.stringify(body);
    return new Response(status === 204 ? null : text, { status });
  });
}

beforeEach(() => {
  sent = [];
  setCloudBaseForTests('https://cloud.test/base/');
});

afterEach(async () => {
  vi.unstubAllGlobals();
  vi.useRealTimers();
  await setUiLanguage('en');
});

describe('joining base and path', () => {
  it.each([
    ['https://c.test', '/a/b', 'https://c.test/a/b'],
    ['https://c.test/', '/a/b', 'https://c.test/a/b'],
    ['https://c.test/', 'a/b', 'https://c.test/a/b'],
    ['https://c.test', 'a/b', 'https://c.test/a/b'],
  ])('%s + %s', (base, path, url) => {
    expect(joinUrl(base, path)).toBe(url);
  });
});

describe('answer mapping', () => {
  const get = () => cloudRequest({ method: 'GET', path: '/x' });

  it('resolves with data on 200/200, also when data is null', async () => {
    vi.stubGlobal('fetch', answer(200, { code: 200, data: [{ id: 1 }], msg: 'ok' }));
    await expect(get()).resolves.toEqual([{ id: 1 }]);
    vi.stubGlobal('fetch', answer(200, { code: 200, data: null, msg: 'ok' }));
    await expect(get()).resolves.toBeNull();
  });

  it('rejects a known code with its text in the current UI language', async () => {
    vi.stubGlobal('fetch', answer(200, { code: 564, data: null, msg: 'wrong pwd' }));
    await expect(get()).rejects.toEqual({ code: 564, msg: 'Incorrect password' });
    await setUiLanguage('zh');
    await expect(get()).rejects.toEqual({ code: 564, msg: '密码错误' });
  });

  it('rejects an unknown code with the service envelope itself', async () => {
    const envelope = { code: 600, data: { why: 1 }, msg: 'service says no' };
    vi.stubGlobal('fetch', answer(200, envelope));
    await expect(get()).rejects.toEqual(envelope);
  });

  it.each([
    [204, '', { code: -1, msg: 'The service is not available right now (HTTP 204). Please try again later.' }],
    [201, '{}', { code: -1, msg: 'The service is not available right now (HTTP 201). Please try again later.' }],
    [
      500,
      '{"code":500}',
      { code: -2, msg: 'The service is not available right now (HTTP 500). Please try again later.' },
    ],
    [404, 'nope', { code: -2, msg: 'The service is not available right now (HTTP 404). Please try again later.' }],
    [
      200,
      '<html>proxy login</html>',
      { code: -2, msg: 'The service gave an answer that cannot be read. Please try again later.' },
    ],
  ])('maps HTTP status %i to its code and a text that says what to do', async (status, body, expected) => {
    vi.stubGlobal('fetch', answer(status, body));
    await expect(get()).rejects.toEqual(expected);
  });

  it('maps a failed connection to -2 with advice in the UI language, never the transport text', async () => {
    vi.stubGlobal(
      'fetch',
      vi.fn(async () => Promise.reject(new TypeError('Failed to fetch'))),
    );
    await expect(get()).rejects.toEqual({
      code: -2,
      msg: 'Cannot reach the service. Please check the network connection and retry.',
    });
    await setUiLanguage('zh');
    await expect(get()).rejects.toEqual({ code: -2, msg: '无法连接服务，请检查网络连接后重试。' });
  });

  it('gives up after 10 s with -2', async () => {
    vi.useFakeTimers();
    let aborted = false;
    vi.stubGlobal(
      'fetch',
      vi.fn(
        (_url: string, init: RequestInit) =>
          new Promise((_, reject) => {
            init.signal!.addEventListener('abort', () => {
              aborted = true;
              reject(new DOMException('The operation was aborted.', 'AbortError'));
            });
          }),
      ),
    );
    const pending = get();
    const outcome = expect(pending).rejects.toEqual({
      code: -2,
      msg: 'The service did not answer in time. Please check the network connection and retry.',
    });
    await vi.advanceTimersByTimeAsync(CLOUD_TIMEOUT_MS - 1);
    expect(aborted).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    await outcome;
    expect(aborted).toBe(true);
  });
});

describe('operations', () => {
  const json = { 'Content-Type': 'application/json' };
  const device = { ...json, source: 'PC:SOFTWARE', mac: 'BFEBFBFF000906EA', deviceName: 'DESK-1' };
  const base = 'https://cloud.test/base';

  it.each<[string, () => Promise<unknown>, Omit<Sent, 'url'> & { path: string }]>([
    [
      'passwordLogin by phone',
      () => api.passwordLogin('BFEBFBFF000906EA', 'DESK-1', '13800000000', 'pw', true),
      {
        method: 'POST',
        path: '/auth/auth/v3/token',
        headers: device,
        body: { grantType: 'password', accountType: 1, username: '13800000000', password: 'pw' },
      },
    ],
    [
      'passwordLogin by e-mail',
      () => api.passwordLogin('BFEBFBFF000906EA', 'DESK-1', 'a@b.c', 'pw', false),
      {
        method: 'POST',
        path: '/auth/auth/v3/token',
        headers: device,
        body: { grantType: 'password', accountType: 2, username: 'a@b.c', password: 'pw' },
      },
    ],
    [
      'verifyLogin (the phone grant also for e-mail)',
      () => api.verifyLogin('BFEBFBFF000906EA', 'DESK-1', 'a@b.c', '123456', false),
      {
        method: 'POST',
        path: '/auth/auth/v3/token',
        headers: device,
        body: { grantType: 'verification_code_phone', accountType: 2, username: 'a@b.c', password: '123456' },
      },
    ],
    [
      'getAreaCodes',
      () => api.getAreaCodes(),
      { method: 'GET', path: '/account/sysCountries/getAllCountries', headers: {}, body: undefined },
    ],
    [
      'sendPhoneVerifyCodeV3',
      () => api.sendPhoneVerifyCodeV3('86', '13800000000', 'tok'),
      {
        method: 'POST',
        path: '/account/account/VerificationCode/sendPhoneVerificationCodeV3',
        headers: json,
        body: { areaCode: '86', phone: '13800000000', token: 'tok' },
      },
    ],
    [
      'sendEmailVerifyCodeV2',
      () => api.sendEmailVerifyCodeV2('a@b.c', 'tok'),
      {
        method: 'POST',
        path: '/account/account/VerificationCode/sendEmailVerificationCodeV2',
        headers: json,
        body: { email: 'a@b.c', token: 'tok' },
      },
    ],
    [
      'updatePasswordByVerificationCode by phone',
      () => api.updatePasswordByVerificationCode('86', '13800000000', 'pw', '111111', true),
      {
        method: 'POST',
        path: '/auth/auth/updatePasswordByVerificationCode',
        headers: json,
        body: { account: '13800000000', accountType: 1, areaCode: '86', password: 'pw', verificationCode: '111111' },
      },
    ],
    [
      'updatePasswordByVerificationCode by e-mail drops the area code',
      () => api.updatePasswordByVerificationCode('86', 'a@b.c', 'pw', '111111', false),
      {
        method: 'POST',
        path: '/auth/auth/updatePasswordByVerificationCode',
        headers: json,
        body: { account: 'a@b.c', accountType: 2, areaCode: '', password: 'pw', verificationCode: '111111' },
      },
    ],
    [
      'register by phone',
      () => api.register('13800000000', 'pw', '111111', '86', true),
      {
        method: 'POST',
        path: '/auth/auth/v3/register',
        headers: json,
        body: { accountType: 1, account: '13800000000', password: 'pw', verificationCode: '111111', areaCode: '86' },
      },
    ],
    [
      'register by e-mail sends a null area code',
      () => api.register('a@b.c', 'pw', '111111', '86', false),
      {
        method: 'POST',
        path: '/auth/auth/v3/register',
        headers: json,
        body: { accountType: 2, account: 'a@b.c', password: 'pw', verificationCode: '111111', areaCode: null },
      },
    ],
    [
      'createLabCompany for a phone account',
      () => api.createLabCompany('13800000000', true, 'Company_13800000000', 'acc'),
      {
        method: 'POST',
        path: '/house/account/addCompany',
        headers: { ...json, source: 'ORVALE_2025', token: 'acc' },
        body: { name: 'Company_13800000000', phone: '13800000000', email: null },
      },
    ],
    [
      'createLabCompany for an e-mail account',
      () => api.createLabCompany('a@b.c', false, 'Company_a@b.c', 'acc'),
      {
        method: 'POST',
        path: '/house/account/addCompany',
        headers: { ...json, source: 'ORVALE_2025', token: 'acc' },
        body: { name: 'Company_a@b.c', phone: null, email: 'a@b.c' },
      },
    ],
    [
      'getOnlineSoftwares in English',
      () => api.getOnlineSoftwares([221, 5], 'en'),
      {
        method: 'POST',
        path: '/open/official/sysProduct/getOnlineProductByIds',
        headers: { ...json, 'Accept-Language': 'en' },
        body: [221, 5],
      },
    ],
    [
      'getCombinationProductByProductIds in Chinese',
      () => api.getCombinationProductByProductIds([191], 'zh'),
      {
        method: 'POST',
        path: '/open/official/sysProduct/getCombinationProductByProductIds',
        headers: { ...json, 'Accept-Language': 'zh-cn' },
        body: [191],
      },
    ],
    [
      'getCombinationProducts for another UI language',
      () => api.getCombinationProducts(221, 35, 7, 'fr'),
      {
        method: 'POST',
        path: '/open/official/sysProduct/getCombinationProducts',
        headers: { ...json, 'Accept-Language': 'zh-cn' },
        body: { productId: 221, versionId: 35, solutionId: 7 },
      },
    ],
  ])('%s', async (_, call, expected) => {
    vi.stubGlobal('fetch', answer(200, { code: 200, data: { ok: true }, msg: '' }));
    await expect(call()).resolves.toEqual({ ok: true });
    expect(sent).toEqual([
      { url: base + expected.path, method: expected.method, headers: expected.headers, body: expected.body },
    ]);
  });

  it('sends the host name percent-encoded and the CPU id unchanged', async () => {
    vi.stubGlobal('fetch', answer(200, { code: 200, data: { accessToken: 't' }, msg: '' }));
    await api.passwordLogin('ID 01+/', 'Zahn Labor Müller 牙科', 'a@b.c', 'pw', false);
    expect(sent[0].headers.mac).toBe('ID 01+/');
    expect(sent[0].headers.deviceName).toBe('Zahn%20Labor%20M%C3%BCller%20%E7%89%99%E7%A7%91');
  });
});
