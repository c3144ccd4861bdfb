// How the pages behave when the cloud is slow or down, and from the keyboard: one request per
// action however often it is pressed, a busy state while it runs, advice instead of
// transport texts, and cards and identities chosen without a mouse.
import type { Locator, Page, Route } from '@playwright/test';
import { field, openLogin, received, sliderCaptchaOnly, toast, TOKEN_PATH } from '../support/accounts';
import { expect, openApp, test, type CatalogueEntry, type World, type WorldOptions } from '../support/install-world';

const software = (id: number, name: string) => ({ id, name, version: '1.0.0', package: `packages/${id}.exe`, logo: `logos/${id}.svg` });

// An offline package with two applications and the demo cloud (no catalogue needed).
const OFFLINE: WorldOptions = {
  installJson: { softwares: [software(221, 'VELK Lab'), software(61, 'VELK Quince')] },
  packages: { 'packages/221.exe': { productId: 221 }, 'packages/61.exe': { productId: 61 } },
  catalogue: [],
};

const product = (id: number, en: string, zh: string, pkg: string, companions: number[] = []): CatalogueEntry => ({
  id,
  name: { en, zh },
  smallIntroduce: { en: `${en} for the test`, zh },
  versionName: '1.0.0',
  package: pkg,
  companions,
});

// File-name mode naming the laboratory application, which comes with the clinic one.
const ONLINE: WorldOptions = {
  exeName: 'Setup@p221_s12.exe',
  catalogue: [product(221, 'VELK Lab', 'VELK 技工所', 'lab.zip', [191]), product(191, 'VELK Clinic', 'VELK 诊所', 'clinic.zip')],
  zipPackages: { 'lab.zip': { productId: 221, delayMs: 300 }, 'clinic.zip': { productId: 191, delayMs: 300 } },
};

const UNREACHABLE = {
  en: 'Cannot reach the service. Please check the network connection and retry.',
  zh: '无法连接服务，请检查网络连接后重试。',
};

// Holds the requests to a path until release() is called; the browser then sends them on
// (or, with fail, they fail as without a network). Later requests pass at once.
function holdRequests(page: Page, pattern: string) {
  const held: Route[] = [];
  let seen = 0;
  let open = false;
  const ready = page.route(pattern, (route) => {
    if (open) return route.fallback();
    seen += 1;
    held.push(route);
  });
  return {
    ready,
    count: () => seen,
    release: async (fail = false) => {
      open = true;
      for (const route of held.splice(0)) await (fail ? route.abort('connectionrefused') : route.fallback());
    },
  };
}

// Moves the focus with Tab, as a keyboard user does, until the target has it.
async function tabTo(page: Page, target: Locator, most = 15) {
  for (let step = 0; step < most; step++) {
    if (await target.evaluate((element) => element === document.activeElement)) return;
    await page.keyboard.press('Tab');
  }
  await expect(target).toBeFocused();
}

async function switchLanguage(page: Page, world: World, title: string) {
  await world.invoke('change_language');
  await expect(page.locator('.page-title')).toHaveText(title);
}

test.describe('one request per action', () => {
  test('a slow login shows its busy button, and clicks and Enter meanwhile send nothing more', async ({ page, startWorld }) => {
    const world = await startWorld(OFFLINE);
    const tokens = holdRequests(page, `**${TOKEN_PATH}`);
    await tokens.ready;
    await openLogin(page, world);
    await field(page, 'Account').fill('demo@velk.test');
    await field(page, 'Password').fill('demo1234');
    const login = page.locator('.login-page__footer').getByRole('button', { name: 'Login' });

    await login.dblclick();
    await expect(login).toHaveAttribute('aria-busy', 'true');
    await expect(login.locator('.spinner-icon')).toBeVisible();
    await field(page, 'Password').press('Enter');
    await login.click();
    await expect.poll(tokens.count).toBe(1);

    await tokens.release();
    await expect(toast(page, 'Login successful')).toHaveCount(1);
    await expect(page).toHaveURL(/#\/success$/);
    expect(await received(world, TOKEN_PATH)).toHaveLength(1);
  });

  test('a double click on Send asks for one captcha, and one code goes out', async ({ page, startWorld }) => {
    const world = await startWorld(OFFLINE);
    await sliderCaptchaOnly(world);
    const challenges: string[] = [];
    page.on('request', (r) => r.url().endsWith('/genCaptcha') && challenges.push(r.url()));
    await openLogin(page, world);
    await page.getByRole('button', { name: 'Verification code' }).click();
    await field(page, 'Account').fill('demo@velk.test');
    await page.locator('.code-field__send').dblclick();
    await expect(page.locator('.captcha__background')).toBeVisible();
    await page.waitForTimeout(300);
    expect(challenges).toHaveLength(1);
    await expect(page.locator('.captcha')).toHaveCount(1);
  });
});

test.describe('honest waiting', () => {
  test('the online list says it is loading instead of counting nothing, in both languages', async ({ page, startWorld }) => {
    const world = await startWorld(ONLINE);
    const catalogue = holdRequests(page, '**/getCombinationProducts');
    await catalogue.ready;
    await openApp(page, world);
    const count = page.locator('.online-software__count');
    await expect(count).toHaveText('Loading the software list...');
    await expect(count).toHaveAttribute('aria-busy', 'true');
    await expect.poll(catalogue.count).toBe(1);

    // A language change while it loads asks again, in Chinese, and still says it is loading.
    await switchLanguage(page, world, '请选择您需要安装的软件');
    await expect(count).toHaveText('正在加载软件列表...');
    await expect.poll(catalogue.count).toBe(2);
    await catalogue.release();
    await expect(count).toHaveText('即将安装(2)');
    await expect(page.locator('.software-card__name')).toHaveText(['VELK 技工所', 'VELK 诊所']);
  });

  test('the captcha shows that it loads, says when the service is down, and Retry brings a challenge', async ({ page, startWorld }) => {
    const world = await startWorld(OFFLINE);
    await sliderCaptchaOnly(world);
    const challenges = holdRequests(page, '**/genCaptcha');
    await challenges.ready;
    await openLogin(page, world);
    await page.getByRole('button', { name: 'Verification code' }).click();
    await field(page, 'Account').fill('demo@velk.test');
    await page.locator('.code-field__send').click();
    const captcha = page.locator('.captcha');
    await expect(captcha.getByRole('status')).toHaveText('Loading...');
    await expect(page.locator('.code-field__send')).toHaveText('Sending...');

    await challenges.release(true);
    await expect(captcha).toContainText(UNREACHABLE.en);
    await expect(captcha).not.toContainText('Failed to fetch');
    await expect(page.locator('.code-field__send')).toHaveText('Sending...');

    await captcha.getByRole('button', { name: 'Retry' }).click();
    await expect(page.locator('.captcha__background')).toBeVisible();
  });
});

test.describe('texts that help', () => {
  test('a login the service cannot reach says what to do, in English and in Chinese', async ({ page, startWorld }) => {
    const world = await startWorld(OFFLINE);
    await page.route(`**${TOKEN_PATH}`, (route) => route.abort('connectionrefused'));
    await openLogin(page, world);
    await field(page, 'Account').fill('demo@velk.test');
    await field(page, 'Password').fill('demo1234');
    await field(page, 'Password').press('Enter');
    await expect(toast(page, UNREACHABLE.en)).toBeVisible();

    await switchLanguage(page, world, '请登录您的通行证');
    await field(page, '密码').press('Enter');
    await expect(toast(page, UNREACHABLE.zh)).toBeVisible();
    await expect(page.locator('.ant-message')).not.toContainText('Failed to fetch');
    await expect(page).toHaveURL(/#\/login$/);
  });

  test('a folder the core cannot use asks for another one, in both languages', async ({ page, startWorld }) => {
    const world = await startWorld(OFFLINE);
    await page.route('**/invoke/start_install', (route) => route.fulfill({ status: 400, contentType: 'application/json', body: '"Path invalid"' }));
    await openApp(page, world);
    await expect(page.locator('.software-card')).toHaveCount(2);
    await page.getByRole('button', { name: 'One-click Install' }).click();
    await expect(toast(page, 'The installation folder cannot be used. Please choose another folder.')).toBeVisible();
    await switchLanguage(page, world, '请选择您需要安装的软件');
    await page.waitForTimeout(1050);
    await page.getByRole('button', { name: '一键安装' }).click();
    await expect(toast(page, '无法使用该安装路径，请选择其他文件夹。')).toBeVisible();
    await expect(page.locator('.ant-message')).not.toContainText('Path invalid');
  });

  test('a new password out of the length rule is told so under its field', async ({ page, startWorld }) => {
    const world = await startWorld(OFFLINE);
    await openLogin(page, world);
    await page.getByRole('button', { name: 'Forgot Password' }).click();
    await field(page, 'Password').fill('12345');
    await expect(page.locator('.account-field__hint')).toHaveText('The password must be 6 to 32 characters long.');
    await field(page, 'Password').fill('123456');
    await expect(page.locator('.account-field__hint')).toHaveCount(0);
  });
});

test.describe('no dead ends', () => {
  test('area codes that failed to load can be loaded again from the page', async ({ page, startWorld }) => {
    const world = await startWorld(OFFLINE);
    let failing = true;
    await page.route('**/getAllCountries', (route) => (failing ? route.abort() : route.fallback()));
    await openLogin(page, world);
    await field(page, 'Account').fill('13800138000');
    await page.getByRole('button', { name: 'Verification code' }).click();
    const reload = page.getByRole('button', { name: 'Load area codes again' });
    await expect(reload).toBeVisible();
    failing = false;
    await reload.click();
    await expect(page.locator('.area-code-select')).toContainText('+');
    await expect(reload).toHaveCount(0);
  });
});

test.describe('keyboard', () => {
  test('software cards take the focus and toggle with Space', async ({ page, startWorld }) => {
    const world = await startWorld(OFFLINE);
    await openApp(page, world);
    const quince = page.locator('.software-card').filter({ hasText: 'VELK Quince' });
    await expect(quince).toHaveAttribute('aria-checked', 'true');
    await tabTo(page, quince);
    await expect(quince).toHaveCSS('outline-style', 'solid');
    await page.keyboard.press('Space');
    await expect(quince).toHaveAttribute('aria-checked', 'false');
    await page.keyboard.press('Space');
    await expect(quince).toHaveAttribute('aria-checked', 'true');
  });

  test('the identity is chosen with the arrow keys, and Next pressed twice starts one install', async ({ page, startWorld }) => {
    const world = await startWorld(ONLINE);
    await openApp(page, world);
    await expect(page.locator('.software-card')).toHaveCount(2);
    await switchLanguage(page, world, '请选择您需要安装的软件');
    await page.getByRole('button', { name: '一键安装' }).click();
    await expect(page.locator('.page-title')).toHaveText('选择您的身份');

    const lab = page.getByRole('radio', { name: '技工所' });
    const clinic = page.getByRole('radio', { name: '牙科诊所' });
    await tabTo(page, lab);
    await page.keyboard.press('ArrowRight');
    await expect(clinic).toBeFocused();
    await expect(clinic).toHaveAttribute('aria-checked', 'true');
    await page.keyboard.press('ArrowLeft');
    await expect(lab).toHaveAttribute('aria-checked', 'true');
    await expect(clinic).toHaveAttribute('aria-checked', 'false');

    const starts: string[] = [];
    page.on('request', (r) => r.url().endsWith('/invoke/start_install_online') && starts.push(r.url()));
    await page.getByRole('button', { name: '下一步' }).dblclick();
    await expect(page).toHaveURL(/#\/install$/);
    await page.waitForTimeout(500);
    expect(starts).toHaveLength(1);
  });

  test('Enter logs in only from the form\'s fields, not from a link or the area-code search', async ({ page, startWorld }) => {
    const world = await startWorld(OFFLINE);
    await openLogin(page, world);
    await page.getByRole('button', { name: 'Verification code' }).click();
    await field(page, 'Account').fill('13800138000');
    await field(page, 'Verification code').fill('123456');
    await expect(page.locator('.area-code-select')).toContainText('+');

    await page.locator('.area-code-select input').focus();
    await page.keyboard.press('Enter');
    await page.keyboard.press('Escape');
    await tabTo(page, page.locator('.link-row__link'));
    await expect(page.locator('.link-row__link')).toHaveCSS('outline-style', 'solid');
    await page.keyboard.press('Enter');
    // The link did its own job (registration) and nothing logged in.
    await expect(page.locator('[data-page="login"]')).toHaveAttribute('data-view', '4');
    expect(await received(world, TOKEN_PATH)).toHaveLength(0);
  });
});
