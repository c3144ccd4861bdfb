import { writeFile } from 'node:fs/promises';
import type { Page } from '@playwright/test';
import { expect, openApp, screenshotPath, test, type CatalogueEntry, type World, type WorldOptions } from '../support/install-world';

const INSTALL = 'One-click Install';

const OFFLINE: WorldOptions = {
  installJson: {
    softwares: [
      { id: 221, name: 'VELK Lab', version: '1.0.0', package: 'packages/lab.exe', logo: 'logos/lab.svg', introduce: { en: 'Laboratory', zh: '技工所' } },
      { id: 61, name: 'VELK Quince', version: '2.0.0', package: 'packages/quince.exe', logo: 'logos/quince.svg', introduce: { en: 'Scanning', zh: '扫描' } },
    ],
  },
  packages: {
    'packages/lab.exe': { productId: 221 },
    'packages/quince.exe': { productId: 61 },
  },
};

// The catalogue of the online tests: the laboratory application comes with the clinic
// application and two companions.
const CATALOGUE: CatalogueEntry[] = [
  {
    id: 221,
    name: { en: 'VELK Lab', zh: 'VELK 技工所' },
    smallIntroduce: { en: 'Design and production for dental laboratories', zh: '面向技工所的设计与生产软件' },
    versionName: '3.5.0',
    package: 'lab.zip',
    companions: [61, 191, 3],
  },
  {
    id: 191,
    name: { en: 'VELK Clinic', zh: 'VELK 诊所' },
    smallIntroduce: { en: 'Chairside workflow for dental clinics', zh: '面向牙科诊所的椅旁工作流' },
    versionName: '2.8.1',
    package: 'clinic.zip',
  },
  {
    id: 61,
    name: { en: 'VELK Quince', zh: 'VELK 扫描' },
    smallIntroduce: { en: 'Intraoral and model scanning', zh: '口内与模型扫描' },
    versionName: '1.12.0',
    package: 'quince.zip',
  },
  {
    id: 3,
    name: { en: 'VELK Spruce', zh: 'VELK 设计' },
    smallIntroduce: { en: 'Crown and bridge design', zh: '冠桥设计' },
    versionName: '4.0.2',
    package: 'spruce.zip',
  },
];

// The install page follows a session that is still running when it opens (a session that
// has ended leaves nothing to show), so every installer takes a moment.
const ZIPS = {
  'lab.zip': { productId: 221, delayMs: 400 },
  'clinic.zip': { productId: 191, delayMs: 400 },
  'quince.zip': { productId: 61, delayMs: 400 },
  'spruce.zip': { productId: 3, delayMs: 400 },
};

// File-name mode: the installer names product 221; Quince is installed already.
const FILE_NAME_MODE: WorldOptions = {
  exeName: 'Setup@p221_s12.exe',
  catalogue: CATALOGUE,
  zipPackages: ZIPS,
  installed: [61],
  apps: ['VELK/app.exe'],
};

const toast = (page: Page, text: string) => page.locator('.ant-message-notice').filter({ hasText: text });
const cardNames = (page: Page) => page.locator('.software-card .software-card__name');
const card = (page: Page, name: string) => page.locator('.software-card').filter({ hasText: name });

async function queueFolder(world: World, folder: string | null) {
  const response = await fetch(`${world.base}/test/folder`, { method: 'POST', body: JSON.stringify(folder) });
  expect(response.status).toBe(200);
}

async function switchLanguage(page: Page, world: World, expectedTitle: string) {
  await world.invoke('change_language');
  await expect(page.locator('.page-title')).toHaveText(expectedTitle);
}

test.describe('offline selection page', () => {
  test('validates the path in order, asks for another folder when the core cannot use it, and offers the earlier folder next time', async ({ page, startWorld }) => {
    const world = await startWorld(OFFLINE);
    // A file where the folder should be: the core cannot create the installation folder.
    await writeFile(world.onDriveC('Blocked'), '');
    await world.invoke('set_install_path', { path: 'C:\\Earlier' });
    await openApp(page, world);
    await expect(cardNames(page)).toHaveText(['VELK Lab', 'VELK Quince']);

    const field = page.locator('.path-picker__input');
    const button = page.getByRole('button', { name: INSTALL });
    // The earlier folder arrives after the cards; typing before it would be overwritten by it.
    await expect(field).toHaveValue('C:\\Earlier');
    const cases: [string, string][] = [
      ['', 'No installation path selected'],
      ['C:/VELK', 'Invalid installation path'],
      ['C:\\', 'Please choose a installtion path'],
      ['C:\\Blocked\\VELK', 'The installation folder cannot be used. Please choose another folder.'],
    ];
    for (const [path, warning] of cases) {
      await field.fill(path);
      await button.click();
      await expect(toast(page, warning)).toBeVisible();
      // Clicks closer than a second to the previous one are dropped.
      await page.waitForTimeout(1050);
    }
    await expect(page.locator('[data-page="offline-software"]')).toBeVisible();

    // The refused folder is not the one the next start offers.
    expect(await world.invoke('get_last_path')).toBe('C:\\Earlier');
    await page.reload();
    await expect(field).toHaveValue('C:\\Earlier');
  });

  test('takes the remembered path, and the folder dialog only when a folder was chosen', async ({ page, startWorld }) => {
    const world = await startWorld(OFFLINE);
    await world.invoke('set_install_path', { path: '   ' });
    await openApp(page, world);
    const field = page.locator('.path-picker__input');
    await expect(cardNames(page)).toHaveCount(2);
    await expect(field).toHaveValue('C:\\VELK');

    await world.invoke('set_install_path', { path: 'D:\\Apps\\Dental' });
    await page.reload();
    await expect(field).toHaveValue('D:\\Apps\\Dental');

    await queueFolder(world, 'E:\\Picked Folder (x86)');
    const asked = page.waitForRequest((r) => r.url().endsWith('/dialog/folder'));
    await page.getByRole('button', { name: 'browse' }).click();
    expect((await asked).postDataJSON()).toEqual({ title: 'Select installation path', defaultPath: 'D:\\Apps\\Dental' });
    await expect(field).toHaveValue('E:\\Picked Folder (x86)');

    await queueFolder(world, null);
    const cancelled = page.waitForResponse((r) => r.url().endsWith('/dialog/folder'));
    await page.getByRole('button', { name: 'browse' }).click();
    await cancelled;
    await page.waitForTimeout(100);
    await expect(field).toHaveValue('E:\\Picked Folder (x86)');
  });

  test('two clicks 300 ms apart start one install', async ({ page, startWorld }) => {
    const world = await startWorld(OFFLINE);
    await openApp(page, world);
    await expect(cardNames(page)).toHaveCount(2);
    const starts: string[] = [];
    page.on('request', (r) => r.url().endsWith('/invoke/start_install') && starts.push(r.url()));
    const button = page.getByRole('button', { name: INSTALL });
    await button.click();
    await page.waitForTimeout(300);
    // The page may already be leaving; a click on a button that is gone is no click at all.
    await button.click({ timeout: 500 }).catch(() => undefined);
    await expect(page).toHaveURL(/#\/install$/);
    await page.waitForTimeout(1000);
    expect(starts).toHaveLength(1);
  });

  test('offers Skip when the laboratory application is installed and stores its identity', async ({ page, startWorld }) => {
    const world = await startWorld({ ...OFFLINE, installed: [221] });
    await openApp(page, world);
    await expect(card(page, 'VELK Lab').locator('.software-card__badge')).toHaveText('Installed');
    await expect(card(page, 'VELK Lab')).toHaveAttribute('aria-checked', 'false');
    // An installed main application is an ordinary, clickable entry.
    await card(page, 'VELK Lab').click();
    await expect(card(page, 'VELK Lab')).toHaveAttribute('aria-checked', 'true');

    await page.getByRole('button', { name: 'Skip' }).click();
    await expect(page).toHaveURL(/#\/login$/);
    expect(await page.evaluate(() => sessionStorage.getItem('identity'))).toBe('1');
  });
});

test.describe('online selection page', () => {
  test('five products: the grid shows whole rows and says where more lie', async ({ page, startWorld }) => {
    const mill: CatalogueEntry = {
      id: 9,
      name: { en: 'VELK Larch', zh: 'VELK 切削' },
      smallIntroduce: { en: 'Milling machine control', zh: '切削设备控制' },
      versionName: '2.1.0',
      package: 'larch.zip',
    };
    const five = [{ ...CATALOGUE[0], companions: [61, 191, 3, 9] }, ...CATALOGUE.slice(1), mill];
    const world = await startWorld({ exeName: 'Setup@p221_s12.exe', catalogue: five });
    await openApp(page, world);
    await expect(cardNames(page)).toHaveCount(5);
    await page.evaluate(() => document.fonts.ready.then(() => undefined));

    // How each card sits in the grid's window: whole, hidden, or cut.
    const placement = () =>
      page.locator('.online-software__grid').evaluate((grid) => {
        const view = grid.getBoundingClientRect();
        return [...grid.querySelectorAll('.software-card')].map((card) => {
          const box = card.getBoundingClientRect();
          if (box.top >= view.top - 1 && box.bottom <= view.bottom + 1) return 'whole';
          return box.bottom <= view.top + 1 || box.top >= view.bottom - 1 ? 'hidden' : 'cut';
        });
      });
    const below = page.getByText('Scroll down for more software');
    const above = page.getByText('Scroll up for the rest of the software');
    expect(await placement()).toEqual(['whole', 'whole', 'whole', 'hidden', 'hidden']);
    await expect(below).toBeVisible();
    await page.screenshot({ path: screenshotPath('online-five-products-top-en') });

    await below.click();
    await expect.poll(placement).toEqual(['hidden', 'hidden', 'hidden', 'whole', 'whole']);
    await expect(above).toBeVisible();
    await page.screenshot({ path: screenshotPath('online-five-products-end-en') });
    await above.click();
    await expect.poll(placement).toEqual(['whole', 'whole', 'whole', 'hidden', 'hidden']);
  });

  test('file-name mode: the named product locked and first, installed ones unselected; both main applications lead to the identity page', async ({
    page,
    startWorld,
  }) => {
    const world = await startWorld(FILE_NAME_MODE);
    await openApp(page, world);
    await expect(page).toHaveURL(/#\/onlineSoftware$/);
    await expect(cardNames(page)).toHaveText(['VELK Lab', 'VELK Clinic', 'VELK Spruce', 'VELK Quince']);
    await expect(page.locator('.online-software__count')).toHaveText('Ready to install(4)');

    const lab = card(page, 'VELK Lab');
    await expect(lab).toHaveAttribute('aria-disabled', 'true');
    await expect(lab).toHaveAttribute('aria-checked', 'true');
    await expect(lab.locator('.software-card__version')).toHaveText('3.5.0');
    const quince = card(page, 'VELK Quince');
    await expect(quince).toHaveAttribute('aria-checked', 'false');
    await expect(quince.locator('.software-card__badge')).toHaveText('Installed');
    await expect(quince.locator('.software-card__badge')).toHaveCSS('background-color', 'rgb(52, 217, 138)');
    await expect(card(page, 'VELK Clinic')).toHaveAttribute('aria-checked', 'true');
    await expect(card(page, 'VELK Spruce').locator('.software-card__badge')).toHaveText('Not installed');

    // A locked card ignores clicks (forced: it is marked disabled); the others toggle.
    await lab.click({ force: true });
    await expect(lab).toHaveAttribute('aria-checked', 'true');
    await quince.click();
    await expect(quince).toHaveAttribute('aria-checked', 'true');
    await quince.click();
    await expect(quince).toHaveAttribute('aria-checked', 'false');

    await page.getByRole('button', { name: INSTALL }).click();
    await expect(page).toHaveURL(/#\/onlineIdentify$/);
    await expect(page.locator('.page-title')).toHaveText('Please choose your identity');
    const next = page.getByRole('button', { name: 'Next step' });
    await expect(next).toBeDisabled();
    await expect(page.locator('.identity-card__picture').first()).toHaveAttribute('src', /lab-en/);

    await page.locator('.identity-card').filter({ hasText: 'Dental Laboratory' }).click();
    await expect(next).toBeEnabled();
    const started = page.waitForRequest((r) => r.url().endsWith('/invoke/start_install_online'));
    await next.click();
    const body = (await started).postDataJSON() as { onilneSoftwares: Record<string, unknown>[]; language: string };
    expect(body.language).toBe('en');
    expect(body.onilneSoftwares.map((item) => item.id)).toEqual([221, 3]);
    expect(body.onilneSoftwares[0]).toEqual({
      id: 221,
      logo: `${world.cloud!.base}/logos/221.svg`,
      name: 'VELK Lab',
      version: '3.5.0',
      package: `${world.cloud!.base}/packages/lab.zip`,
      isMust: false,
    });
    expect(await world.invoke('get_last_path')).toBe('C:\\VELK');

    // Downloaded, extracted and installed; the laboratory application can be started.
    await expect(page).toHaveURL(/#\/install$/);
    await expect(page.locator('.install-page__done')).toContainText('Installation complete', { timeout: 15_000 });
    await page.screenshot({ path: screenshotPath('install-online-done-en') });
    expect((await world.installerCalls()).has(191)).toBe(false);
    await page.getByRole('button', { name: 'Start Using Now' }).click();
    expect(await world.harness.exited).toBe(0);
    // The application runs on its own; it records its start shortly.
    await expect.poll(() => world.appStarts()).toEqual([[]]);
  });

  test('file-name mode: one main application goes straight to the install; a failed start is reported', async ({ page, startWorld }) => {
    // The laboratory installer leaves no registry key behind, so its start must fail.
    const world = await startWorld({ ...FILE_NAME_MODE, zipPackages: { ...ZIPS, 'lab.zip': { productId: 221, delayMs: 400, writesRegistry: false } } });
    await openApp(page, world);
    await expect(cardNames(page)).toHaveCount(4);
    await card(page, 'VELK Clinic').click();
    await card(page, 'VELK Spruce').click();
    const started = page.waitForRequest((r) => r.url().endsWith('/invoke/start_install_online'));
    await page.getByRole('button', { name: INSTALL }).click();
    const body = (await started).postDataJSON() as { onilneSoftwares: { id: number }[] };
    expect(body.onilneSoftwares.map((item) => item.id)).toEqual([221]);
    await expect(page).toHaveURL(/#\/install$/);

    const start = page.getByRole('button', { name: 'Start Using Now' });
    await start.click({ timeout: 15_000 });
    await expect(toast(page, 'Software startup failed: Missing registry')).toBeVisible();
    await expect(start).toBeVisible();
  });

  test('package mode: every product locked, versions and packages from the package description', async ({ page, startWorld }) => {
    const world = await startWorld({
      // The catalogue's own package address for Quince serves nothing: only the override works.
      catalogue: CATALOGUE.map((product) => (product.id === 61 ? { ...product, package: 'missing.zip' } : product)),
      zipPackages: { 'quince-9.zip': ZIPS['quince.zip'], 'spruce.zip': ZIPS['spruce.zip'] },
      installJson: (cloud) => ({
        softwares: [
          { id: 61, name: 'Quince', version: '9.9.9', package: `${cloud}/packages/quince-9.zip`, logo: 'logos/quince.svg' },
          { id: 3, name: 'Spruce', version: '', package: `${cloud}/packages/spruce.zip`, logo: 'logos/spruce.svg' },
        ],
      }),
    });
    await openApp(page, world);
    await expect(page).toHaveURL(/#\/onlineSoftware$/);
    await expect(cardNames(page)).toHaveText(['VELK Spruce', 'VELK Quince']);
    for (const name of ['VELK Spruce', 'VELK Quince']) {
      await expect(card(page, name)).toHaveAttribute('aria-disabled', 'true');
      await expect(card(page, name)).toHaveAttribute('aria-checked', 'true');
    }
    await expect(card(page, 'VELK Quince').locator('.software-card__version')).toHaveText('9.9.9');
    await expect(page.getByRole('button', { name: INSTALL })).toBeEnabled();

    const started = page.waitForRequest((r) => r.url().endsWith('/invoke/start_install_online'));
    await page.getByRole('button', { name: INSTALL }).click();
    const body = (await started).postDataJSON() as { onilneSoftwares: Record<string, unknown>[] };
    expect(body.onilneSoftwares.map(({ id, version, package: pkg }) => ({ id, version, package: pkg }))).toEqual([
      { id: 3, version: '', package: `${world.cloud!.base}/packages/spruce.zip` },
      { id: 61, version: '9.9.9', package: `${world.cloud!.base}/packages/quince-9.zip` },
    ]);

    // No main application installed: the run ends with Finish, which closes the window.
    await expect(page.locator('.install-page__done')).toContainText('Installation complete', { timeout: 15_000 });
    await page.getByRole('button', { name: 'Finish' }).click();
    expect(await world.harness.exited).toBe(0);
  });

  test('package mode: the details fail to come, or come empty, at install', async ({ page, startWorld }) => {
    const world = await startWorld({
      catalogue: CATALOGUE,
      zipPackages: { 'quince.zip': { productId: 61 } },
      installJson: (cloud) => ({ softwares: [{ id: 61, name: 'Quince', version: '1', package: `${cloud}/packages/quince.zip`, logo: 'q.svg' }] }),
    });
    await openApp(page, world);
    await expect(cardNames(page)).toHaveText(['VELK Quince']);

    await page.route('**/getOnlineProductByIds', (route) => route.abort());
    await page.getByRole('button', { name: INSTALL }).click();
    await expect(toast(page, 'Network connection error')).toBeVisible();

    await page.unroute('**/getOnlineProductByIds');
    await page.route('**/getOnlineProductByIds', (route) =>
      route.fulfill({ contentType: 'application/json', body: JSON.stringify({ code: 200, data: [], msg: 'success' }), headers: { 'Access-Control-Allow-Origin': '*' } }),
    );
    await page.waitForTimeout(1050);
    await page.getByRole('button', { name: INSTALL }).click();
    await expect(toast(page, 'Failed to retrieve software information')).toBeVisible();
    await expect(page).toHaveURL(/#\/onlineSoftware$/);
  });

  test('a failed catalogue load asks to retry: Retry loads again, Exit closes the window', async ({ page, startWorld }) => {
    const world = await startWorld(FILE_NAME_MODE);
    let refused = 0;
    await page.route('**/getCombinationProducts', (route) => {
      if (refused++ === 0) return route.abort();
      return route.fallback();
    });
    await openApp(page, world);
    const dialog = page.locator('.ant-modal-confirm');
    await expect(dialog).toContainText('Failed to retrieve data. Would you like to retry?');
    // The warning sign keeps its distance from the title (once the dialog has zoomed in).
    const gap = async () => {
      const sign = (await dialog.locator('.warning-icon').boundingBox())!;
      const heading = (await dialog.locator('.ant-modal-confirm-title').boundingBox())!;
      return heading.x - (sign.x + sign.width);
    };
    await expect.poll(gap).toBeGreaterThanOrEqual(8);
    await dialog.getByRole('button', { name: 'Retry' }).click();
    await expect(cardNames(page)).toHaveCount(4);
    // The answered question has zoomed out before the next one can be told apart from it.
    await expect(dialog).toHaveCount(0);

    // The status query fails on a language change: cancel ends the run.
    await page.route('**/invoke/get_softwares_install_status', (route) => route.fulfill({ status: 400, body: '"status unavailable"' }));
    await world.invoke('change_language');
    await expect(dialog).toContainText('获取数据失败，是否重试？');
    await dialog.getByRole('button', { name: '退出' }).click();
    expect(await world.harness.exited).toBe(0);
  });

  test('a withdrawn release says so and closes the window', async ({ page, startWorld }) => {
    const world = await startWorld({ ...FILE_NAME_MODE, exeName: 'Setup@p999_s12.exe' });
    await openApp(page, world);
    const dialog = page.locator('.ant-modal-confirm');
    await expect(dialog).toContainText('Error');
    await expect(dialog).toContainText('This version of the software is no longer available.');
    await expect(cardNames(page)).toHaveCount(0);
    await dialog.getByRole('button', { name: 'Confirm' }).click();
    expect(await world.harness.exited).toBe(0);
  });
});

test.describe('screenshots of the selection pages', () => {
  test('offline, online and identity pages in both languages', async ({ page, startWorld }) => {
    // The laboratory application is installed, so Skip shows beside the install button.
    const offline = await startWorld({ ...OFFLINE, installed: [221] });
    await openApp(page, offline);
    await expect(cardNames(page)).toHaveCount(2);
    await expect(page.getByRole('button', { name: 'Skip' })).toBeVisible();
    await page.screenshot({ path: screenshotPath('offline-software-en') });
    await switchLanguage(page, offline, '请选择您需要安装的软件');
    await expect(cardNames(page)).toHaveText(['VELK Lab', 'VELK Quince']);
    await expect(page.locator('.software-card__desc').first()).toHaveText('技工所');
    await page.screenshot({ path: screenshotPath('offline-software-zh') });

    const online = await startWorld(FILE_NAME_MODE);
    await openApp(page, online);
    await expect(cardNames(page)).toHaveCount(4);
    await page.screenshot({ path: screenshotPath('online-software-en') });
    await switchLanguage(page, online, '请选择您需要安装的软件');
    await expect(cardNames(page).first()).toHaveText('VELK 技工所');
    await expect(page.locator('.online-software__count')).toHaveText('即将安装(4)');
    await page.screenshot({ path: screenshotPath('online-software-zh') });

    await page.getByRole('button', { name: '一键安装' }).click();
    await expect(page.locator('.page-title')).toHaveText('选择您的身份');
    await expect(page.locator('.identity-card__picture').first()).toHaveAttribute('src', /lab-zh/);
    await page.locator('.identity-card').filter({ hasText: '牙科诊所' }).click();
    await page.screenshot({ path: screenshotPath('online-identify-zh') });
    await switchLanguage(page, online, 'Please choose your identity');
    await expect(page.locator('.identity-card__picture').nth(1)).toHaveAttribute('src', /clinic-en/);
    await page.locator('.identity-card').filter({ hasText: 'Dental Laboratory' }).hover();
    await page.screenshot({ path: screenshotPath('online-identify-en') });
  });
});
