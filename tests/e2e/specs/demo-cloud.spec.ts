// The demo cloud as a service: the account flows behind the installer's pages, its refusal
// codes, the catalogue and the package downloads. No browser needed.
import { readFile } from 'node:fs/promises';
import path from 'node:path';
import { expect, PACKAGE_SIZE, test, type DemoCloud } from '../support/fixtures';

interface Envelope<T = unknown> {
  code: number;
  data: T;
  msg: string;
}

const WIDTH_SHOWN = 300;

// Solves the newest slider challenge with a plausible track, as the widget would send it.
async function captchaToken(cloud: DemoCloud): Promise<string> {
  const challenge = await cloud.post<Envelope<{ id: string }>>('/account/account/VerificationCode/genCaptcha', {});
  const last = await cloud.get<{ solution: { sliderFraction: number } }>('/__test/captcha/last');
  const x = Math.round(last.solution.sliderFraction * WIDTH_SHOWN);
  const checked = await cloud.post<Envelope<{ token: string }>>('/account/account/VerificationCode/checkCaptcha', {
    id: challenge.data.id,
    data: {
      bgImageWidth: WIDTH_SHOWN,
      bgImageHeight: 180,
      templateImageWidth: 50,
      templateImageHeight: 180,
      startTime: 1000,
      stopTime: 1600,
      trackList: [
        { x: 0, y: 0, type: 'down', t: 0 },
        { x: Math.round(x / 2), y: 1, type: 'move', t: 200 },
        { x, y: 2, type: 'move', t: 500 },
        { x, y: 2, type: 'up', t: 600 },
      ],
    },
  });
  expect(checked.code).toBe(200);
  return checked.data.token;
}

async function emailCode(cloud: DemoCloud, email: string): Promise<string> {
  const sent = await cloud.post<Envelope>('/account/account/VerificationCode/sendEmailVerificationCodeV2', { email, token: await captchaToken(cloud) });
  expect(sent.code).toBe(200);
  const { code } = await cloud.get<{ code: string }>(`/__test/code?account=${encodeURIComponent(email)}`);
  expect(cloud.lines.some((line) => line.includes(`verification code for ${email}: ${code}`))).toBe(true);
  return code;
}

const device = { source: 'PC:SOFTWARE', mac: 'BFEBFBFF000906EA', deviceName: encodeURIComponent('Front desk PC') };

test.describe('demo cloud', () => {
  test('register, log in by password and by code, reset, create a company', async ({ cloud }) => {
    const email = `lab-${Date.now()}@velk.test`;
    const register = (code: string) =>
      cloud.post<Envelope>('/auth/auth/v3/register', { accountType: 2, account: email, password: 'secret12', verificationCode: code, areaCode: null });

    const code = await emailCode(cloud, email);
    expect((await register('000000' === code ? '111111' : '000000')).code).toBe(513);
    expect((await register(code)).code).toBe(200);
    expect((await register(code)).code).toBe(511);

    const login = (password: string) =>
      cloud.post<Envelope<{ accessToken: string }>>('/auth/auth/v3/token', { grantType: 'password', accountType: 2, username: email, password }, device);
    expect((await login('wrong-one')).code).toBe(564);
    const session = await login('secret12');
    expect(session.data.accessToken).toMatch(/^[0-9a-f]{48}$/);
    expect(cloud.lines.some((line) => line.includes(`login of ${email} by password from "Front desk PC"`))).toBe(true);

    const company = (token: string) =>
      cloud.post<Envelope<{ name: string }>>('/house/account/addCompany', { name: `Company_${email}`, phone: null, email }, { source: 'ORVALE_2025', token });
    expect((await company('not-a-token')).code).toBe(507);
    expect((await company(session.data.accessToken)).data.name).toBe(`Company_${email}`);

    // Reset by code; the old password stops working, a code login works too.
    const reset = (verificationCode: string) =>
      cloud.post<Envelope>('/auth/auth/updatePasswordByVerificationCode', { account: email, accountType: 2, areaCode: '', password: 'newsecret', verificationCode });
    expect((await reset('')).code).toBe(565);
    expect((await reset(await emailCode(cloud, email))).code).toBe(200);
    expect((await login('secret12')).code).toBe(564);
    expect((await login('newsecret')).code).toBe(200);
    const byCode = (password: string) =>
      cloud.post<Envelope<{ accessToken: string }>>('/auth/auth/v3/token', { grantType: 'verification_code_phone', accountType: 2, username: email, password }, device);
    const loginCode = await emailCode(cloud, email);
    expect((await byCode(loginCode)).data.accessToken).toBeTruthy();
    expect((await byCode(loginCode)).code).toBe(513);
  });

  test('refuses malformed requests with the service codes', async ({ cloud }) => {
    const noCaptcha = await cloud.post<Envelope>('/account/account/VerificationCode/sendPhoneVerificationCodeV3', { areaCode: '86', phone: '13800000000', token: 'forged' });
    expect(noCaptcha.code).toBe(575);
    const noArea = await cloud.post<Envelope>('/account/account/VerificationCode/sendPhoneVerificationCodeV3', { areaCode: '', phone: '13800000000', token: await captchaToken(cloud) });
    expect(noArea.code).toBe(558);
    const unknown = await cloud.post<Envelope>('/auth/auth/v3/token', { grantType: 'password', accountType: 1, username: '13900000000', password: 'x' });
    expect(unknown.code).toBe(512);
    const areas = await cloud.get<Envelope<Array<{ internationalAreaCode: string }>>>('/account/sysCountries/getAllCountries');
    expect(areas.data.map((a) => a.internationalAreaCode)).toContain('86');
  });

  test('answers the catalogue in the asked language and lets the page call across origins', async ({ cloud }) => {
    const byIds = await cloud.post<Envelope<Array<{ id: number; name: string; packageUrl: string }>>>(
      '/open/official/sysProduct/getCombinationProductByProductIds',
      [221],
      { 'Accept-Language': 'zh-cn' },
    );
    expect(byIds.data.map((p) => p.id)).toEqual([221, 301, 302]);
    expect(byIds.data[0].name).toBe('VELK 技工所');
    expect(byIds.data[0].packageUrl).toBe(`${cloud.base}/packages/velk-lab.zip`);
    const combination = await cloud.post<Envelope<unknown[]>>('/open/official/sysProduct/getCombinationProducts', { productId: 999, versionId: 1, solutionId: 1 });
    expect(combination).toMatchObject({ code: 200, data: [] });

    const preflight = await fetch(`${cloud.base}/auth/auth/v3/token`, {
      method: 'OPTIONS',
      headers: { Origin: 'http://127.0.0.1:1', 'Access-Control-Request-Method': 'POST', 'Access-Control-Request-Headers': 'content-type,devicename,mac,source' },
    });
    expect(preflight.status).toBe(204);
    expect(preflight.headers.get('access-control-allow-origin')).toBe('http://127.0.0.1:1');
    expect(preflight.headers.get('access-control-allow-headers')!.toLowerCase().split(', ')).toEqual(
      expect.arrayContaining(['content-type', 'source', 'mac', 'devicename', 'token', 'accept-language']),
    );
  });

  test('serves packages with byte ranges for resumed downloads', async ({ cloud }) => {
    const file = await readFile(path.join(cloud.packages, 'velk-lab.zip'));
    const url = `${cloud.base}/packages/velk-lab.zip`;
    const get = (range?: string) => fetch(url, { headers: range ? { Range: range } : {} });

    const whole = await get();
    expect(whole.status).toBe(200);
    expect(whole.headers.get('accept-ranges')).toBe('bytes');
    expect(Buffer.from(await whole.arrayBuffer()).equals(file)).toBe(true);

    for (const [range, start, end] of [
      ['bytes=1000-', 1000, PACKAGE_SIZE - 1],
      ['bytes=10-19', 10, 19],
      ['bytes=-17', PACKAGE_SIZE - 17, PACKAGE_SIZE - 1],
      [`bytes=100-${PACKAGE_SIZE + 50}`, 100, PACKAGE_SIZE - 1],
    ] as const) {
      const part = await get(range);
      expect(part.status, range).toBe(206);
      expect(part.headers.get('content-range'), range).toBe(`bytes ${start}-${end}/${PACKAGE_SIZE}`);
      expect(Buffer.from(await part.arrayBuffer()).equals(file.subarray(start, end + 1)), range).toBe(true);
    }

    const past = await get(`bytes=${PACKAGE_SIZE}-`);
    expect(past.status).toBe(416);
    expect(past.headers.get('content-range')).toBe(`bytes */${PACKAGE_SIZE}`);
    expect((await fetch(`${cloud.base}/packages/..%2Fetc%2Fpasswd`)).status).toBe(404);
    expect((await fetch(`${cloud.base}/packages/missing.zip`)).status).toBe(404);
  });
});
