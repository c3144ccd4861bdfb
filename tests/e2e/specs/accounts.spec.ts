// The account pages against the real core and the demo cloud: what the cloud received for
// each login, code, reset and registration, and what the started application was given.
import type { Page } from '@playwright/test';
import {
  cloudGet,
  codeFromConsole,
  COMPANY_PATH,
  EMAIL_CODE_PATH,
  field,
  openLogin,
  PHONE_CODE_PATH,
  placeApp,
  received,
  REGISTER_PATH,
  RESET_PATH,
  sliderCaptchaOnly,
  solveSlider,
  storedLogin,
  toast,
  TOKEN_PATH,
} from '../support/accounts';
import { expect, screenshotPath, test, type InstallJson, type World, type WorldOptions } from '../support/install-world';

const software = (id: number, name: string) => ({ id, name, version: '1.0.0', package: `packages/${id}.exe`, logo: `logos/${id}.svg` });

// An offline package whose main application is installed already, so the finish page can
// start it; its registry names C:\Preinstalled\app.exe. Only the demo cloud is needed
// besides (an empty catalogue).
function accountWorld(installJson: InstallJson): WorldOptions {
  return { installJson, installed: installJson.softwares.map((s) => s.id).filter((id) => id === 221 || id === 191), catalogue: [] };
}
const LABORATORY = accountWorld({ softwares: [software(221, 'VELK Lab'), software(61, 'VELK Quince')] });
const CLINIC = accountWorld({ softwares: [software(191, 'VELK Clinic')] });

const sendButton = (page: Page) => page.locator('.code-field__send');
const footerButton = (page: Page, name: string) => page.locator('.login-page__footer').getByRole('button', { name });
const linkTo = (page: Page, name: string) => page.locator('.link-row__link').filter({ hasText: name });
const view = (page: Page) => page.locator('[data-page="login"]');

async function startWorldWithCloud(startWorld: (options: WorldOptions) => Promise<World>, options: WorldOptions) {
  const world = await startWorld(options);
  await sliderCaptchaOnly(world);
  return world;
}

// Sends a code from the current view, solving the captcha; answers the code the cloud printed.
async function sendCode(page: Page, world: World, account: string): Promise<string> {
  await sendButton(page).click();
  await solveSlider(page, world);
  await expect(toast(page, 'Verification code sent successfully')).toBeVisible();
  return codeFromConsole(world, account);
}

// The device facts every login carries, as the core gives them.
async function deviceHeaders(world: World) {
  const cpuId = await world.invoke<string | null>('get_cpu_id');
  const hostName = await world.invoke<string>('get_hostname');
  return { source: 'PC:SOFTWARE', mac: cpuId ?? '', deviceName: encodeURIComponent(hostName) };
}

// From the finish page: start the main application (with a double click, which starts it
// once) and read what it was given.
async function startFromFinish(page: Page, world: World, appStarts: () => Promise<string[][]>) {
  await expect(page).toHaveURL(/#\/success$/);
  await page.getByRole('button', { name: 'Start Using Now' }).dblclick();
  expect(await world.harness.exited).toBe(0);
  await expect.poll(appStarts).toHaveLength(1);
  return (await appStarts())[0];
}

test.describe('password login', () => {
  // The second click of a double click that the service answered in between: the login page
  // is still up for a moment while the finish page comes, and must not log in again.
  test('a double click logs in once, however fast the service answers', async ({ page, startWorld }) => {
    const world = await startWorldWithCloud(startWorld, LABORATORY);
    await openLogin(page, world);
    await field(page, 'Account').fill('demo@velk.test');
    await field(page, 'Password').fill('demo1234');
    const box = (await footerButton(page, 'Login').boundingBox())!;
    const answered = page.waitForResponse((r) => r.url().endsWith(TOKEN_PATH));
    await page.mouse.click(box.x + box.width / 2, box.y + box.height / 2);
    await answered;
    await page.mouse.click(box.x + box.width / 2, box.y + box.height / 2);
    await expect(page).toHaveURL(/#\/success$/);
    await page.waitForTimeout(500);
    expect(await received(world, TOKEN_PATH)).toHaveLength(1);
    await expect(toast(page, 'Login successful')).toHaveCount(1);
  });

  test('an e-mail goes as accountType 2, anything without "@" as 1; a wrong password shows its text and stores nothing', async ({ page, startWorld }) => {
    const world = await startWorldWithCloud(startWorld, LABORATORY);
    await openLogin(page, world);
    await expect(page.locator('.page-title')).toHaveText('Please log in to your Passport');
    await expect(field(page, 'Account')).toBeFocused();
    await expect(field(page, 'Account')).toHaveAttribute('title', 'Please enter your email address (recommended) / mobile phone number');

    await field(page, 'Account').fill(' demo@velk.test ');
    await field(page, 'Password').fill('wrong-password');
    await footerButton(page, 'Login').click();
    await expect(toast(page, 'Incorrect password')).toBeVisible();

    await field(page, 'Account').fill('someone');
    await field(page, 'Password').press('Enter');
    await expect(toast(page, 'Account does not exist')).toBeVisible();
    await field(page, 'Account').fill('13800138000');
    await field(page, 'Password').press('Enter');
    await expect.poll(async () => (await received(world, TOKEN_PATH)).length).toBe(3);

    const logins = await received(world, TOKEN_PATH);
    expect(logins.map((r) => r.body)).toEqual([
      { grantType: 'password', accountType: 2, username: 'demo@velk.test', password: 'wrong-password' },
      { grantType: 'password', accountType: 1, username: 'someone', password: 'wrong-password' },
      { grantType: 'password', accountType: 1, username: '13800138000', password: 'wrong-password' },
    ]);
    const device = await deviceHeaders(world);
    for (const login of logins) expect(login.headers).toMatchObject({ ...device, 'Content-Type': 'application/json' });
    await expect(view(page)).toHaveAttribute('data-view', '1');
    expect(await storedLogin(page)).toBeNull();
  });
});

test.describe('code login', () => {
  test('the captcha is solved by hand, the code arrives, the button counts down from 60s, and the login reaches the application', async ({
    page,
    startWorld,
  }) => {
    const world = await startWorldWithCloud(startWorld, LABORATORY);
    const appStarts = await placeApp(world, 'Preinstalled/app.exe');
    await page.clock.install();
    await openLogin(page, world);
    await field(page, 'Account').fill('demo@velk.test');
    await page.getByRole('button', { name: 'Verification code' }).click();
    await expect(view(page)).toHaveAttribute('data-view', '2');
    await expect(field(page, 'Account')).toHaveValue('demo@velk.test');
    await expect(page.locator('.area-code-select')).toHaveCount(0);

    // Time stands still from here on, so the countdown can be read second by second.
    await sendButton(page).click();
    await expect(page.locator('.captcha__background')).toBeVisible();
    await page.clock.pauseAt((await page.evaluate(() => Date.now())) + 100);
    await solveSlider(page, world);
    await expect(page.locator('.captcha__tip--ok')).toBeVisible();
    await page.clock.runFor(1000);
    await expect(toast(page, 'Verification code sent successfully')).toBeVisible();
    await expect(sendButton(page)).toHaveText('60s');
    await expect(sendButton(page)).toBeDisabled();
    await expect(field(page, 'Verification code')).toBeFocused();
    await page.screenshot({ path: screenshotPath('login-code-countdown-en') });

    await page.clock.runFor(1000);
    await expect(sendButton(page)).toHaveText('59s');
    await page.clock.runFor(58_000);
    await expect(sendButton(page)).toHaveText('1s');
    await expect(sendButton(page)).toBeDisabled();
    await page.clock.runFor(1000);
    await expect(sendButton(page)).toHaveText('Send');
    await expect(sendButton(page)).toBeEnabled();
    await page.clock.resume();

    const sent = await received(world, EMAIL_CODE_PATH);
    expect(sent).toHaveLength(1);
    expect(sent[0].body).toEqual({ email: 'demo@velk.test', token: expect.stringMatching(/^[0-9a-f]{24}$/) });

    const code = await codeFromConsole(world, 'demo@velk.test');
    await field(page, 'Verification code').fill(code);
    await page.keyboard.press('Enter');
    await expect(toast(page, 'Login successful')).toBeVisible();
    const [login] = await received(world, TOKEN_PATH);
    expect(login.body).toEqual({ grantType: 'verification_code_phone', accountType: 2, username: 'demo@velk.test', password: code });
    const stored = (await storedLogin(page))!;
    expect(stored.account).toBe('demo@velk.test');
    expect(await startFromFinish(page, world, appStarts)).toEqual([`/token=${stored.token}`]);
  });
});

test.describe('password reset', () => {
  test('a new password by code, then a login with it', async ({ page, startWorld }) => {
    const world = await startWorldWithCloud(startWorld, LABORATORY);
    await openLogin(page, world);
    await page.getByRole('button', { name: 'Forgot Password' }).click();
    await expect(page.locator('.page-title')).toHaveText('Retrieve your Passport');
    await field(page, 'Account').fill('demo@velk.test');
    const code = await sendCode(page, world, 'demo@velk.test');
    await field(page, 'Verification code').fill(code);
    await field(page, 'Password').fill('fresh-pass-7');
    await field(page, 'Confirm Password').fill('fresh-pass-8');
    await footerButton(page, 'Confirm').click();
    await expect(toast(page, 'The two passwords entered do not match.')).toBeVisible();
    await field(page, 'Confirm Password').fill('fresh-pass-7');
    await footerButton(page, 'Confirm').click();

    await expect(toast(page, 'Modification successful')).toBeVisible();
    await expect(view(page)).toHaveAttribute('data-view', '1');
    await expect(field(page, 'Account')).toHaveValue('demo@velk.test');
    await expect(field(page, 'Password')).toHaveValue('fresh-pass-7');
    const resets = await received(world, RESET_PATH);
    expect(resets.map((r) => r.body)).toEqual([
      { account: 'demo@velk.test', accountType: 2, areaCode: '', password: 'fresh-pass-7', verificationCode: code },
    ]);

    await footerButton(page, 'Login').click();
    await expect(page).toHaveURL(/#\/success$/);
    expect((await received(world, TOKEN_PATH)).map((r) => r.body)).toEqual([
      { grantType: 'password', accountType: 2, username: 'demo@velk.test', password: 'fresh-pass-7' },
    ]);
  });
});

test.describe('registration', () => {
  test('a laboratory creates "Company_" and the account with a login of its own, then logs in and starts the application', async ({
    page,
    startWorld,
  }) => {
    const world = await startWorldWithCloud(startWorld, LABORATORY);
    const appStarts = await placeApp(world, 'Preinstalled/app.exe');
    const account = 'new.lab@velk.test';
    await openLogin(page, world);
    await linkTo(page, 'Register').click();
    await expect(page.locator('.page-title')).toHaveText('Create your Passport');
    await field(page, 'Account').fill(account);
    const code = await sendCode(page, world, account);
    await field(page, 'Verification code').fill(code);
    await field(page, 'Password').fill('lab-pass-1');
    await field(page, 'Confirm Password').fill('lab-pass-1');
    await page.screenshot({ path: screenshotPath('login-register-en') });
    // A double click registers once: no "Account already exists" beside the success.
    await footerButton(page, 'Register').dblclick();

    await expect(toast(page, 'Registration successful')).toBeVisible();
    await expect(toast(page, 'You may create your company later')).toHaveCount(0);
    await expect(toast(page, 'Account already exists')).toHaveCount(0);
    await expect(view(page)).toHaveAttribute('data-view', '1');
    await expect(field(page, 'Account')).toHaveValue(account);
    await expect(field(page, 'Password')).toHaveValue('lab-pass-1');
    expect(await storedLogin(page)).toBeNull();

    expect((await received(world, REGISTER_PATH)).map((r) => r.body)).toEqual([
      { accountType: 2, account, password: 'lab-pass-1', verificationCode: code, areaCode: null },
    ]);
    const [companyLogin] = await received(world, TOKEN_PATH);
    expect(companyLogin.body).toEqual({ grantType: 'password', accountType: 2, username: account, password: 'lab-pass-1' });
    const companies = await received(world, COMPANY_PATH);
    expect(companies).toHaveLength(1);
    expect(companies[0].body).toEqual({ name: `Company_${account}`, phone: null, email: account });
    expect(companies[0].headers).toMatchObject({ source: 'ORVALE_2025', token: expect.stringMatching(/^[0-9a-f]{48}$/) });
    expect((await cloudGet<{ companies: Array<{ name: string }> }>(world, `/__test/account?account=${account}`)).companies).toEqual([
      expect.objectContaining({ name: `Company_${account}` }),
    ]);

    // Account and password are still there: Enter logs in at once.
    await page.keyboard.press('Enter');
    await expect(toast(page, 'Login successful')).toBeVisible();
    const stored = (await storedLogin(page))!;
    // The company step's token was used once and not kept.
    expect(stored.token).not.toBe(companies[0].headers.token);
    expect(await startFromFinish(page, world, appStarts)).toEqual([`/token=${stored.token}`]);
  });

  test('a clinic registers a mobile number with its area code and makes no company call', async ({ page, startWorld }) => {
    const world = await startWorldWithCloud(startWorld, CLINIC);
    const account = '13800138000';
    await openLogin(page, world);
    await linkTo(page, 'Register').click();

    // The area-code select comes with the fourth digit and goes with a letter.
    const select = page.locator('.area-code-select');
    await field(page, 'Account').fill('138');
    await expect(select).toHaveCount(0);
    await field(page, 'Account').fill(account);
    await expect(select).toHaveText('+86');
    await field(page, 'Account').fill('1380x');
    await expect(select).toHaveCount(0);
    await field(page, 'Account').fill(account);
    await select.click();
    await page.keyboard.type('44');
    await page.locator('.ant-select-item-option').filter({ hasText: '+44' }).click();
    await expect(select).toHaveText('+44');

    const code = await sendCode(page, world, account);
    // The area code goes out as the service typed it (a text here).
    expect((await received(world, PHONE_CODE_PATH)).map((r) => r.body)).toEqual([
      { areaCode: '44', phone: account, token: expect.stringMatching(/^[0-9a-f]{24}$/) },
    ]);

    await field(page, 'Verification code').fill(code);
    await field(page, 'Password').fill('clinic-pass');
    await field(page, 'Confirm Password').fill('clinic-pass');
    await footerButton(page, 'Register').click();
    await expect(toast(page, 'Registration successful')).toBeVisible();
    await expect(view(page)).toHaveAttribute('data-view', '1');

    expect((await received(world, REGISTER_PATH)).map((r) => r.body)).toEqual([
      { accountType: 1, account, password: 'clinic-pass', verificationCode: code, areaCode: '44' },
    ]);
    expect(await received(world, TOKEN_PATH)).toEqual([]);
    expect(await received(world, COMPANY_PATH)).toEqual([]);
  });
});
