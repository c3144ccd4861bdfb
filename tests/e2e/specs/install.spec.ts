import type { Page } from '@playwright/test';
import { expect, openApp, screenshotPath, test, type WorldOptions } from '../support/install-world';

// Offline: the laboratory application and two companions, one of them installed already.
const OFFLINE: WorldOptions = {
  installJson: {
    version: 'e2e',
    softwares: [
      { id: 221, name: 'VELK Lab', version: '1.0.0', package: 'packages/lab.exe', logo: 'logos/lab.svg', introduce: { en: 'Design and production for dental laboratories', zh: '面向技工所的设计与生产软件' } },
      { id: 61, name: 'VELK Quince', version: '2.0.0', package: 'packages/quince.exe', logo: 'logos/quince.svg', introduce: { en: 'Model scanning', zh: '模型扫描' } },
      { id: 3, name: 'VELK Spruce', version: '3.1.0', package: 'packages/spruce.exe', logo: 'logos/spruce.svg', introduce: { en: 'Crown and bridge design', zh: '冠桥设计' } },
    ],
  },
  packages: {
    'packages/lab.exe': { productId: 221, delayMs: 300 },
    'packages/quince.exe': { productId: 61, delayMs: 300 },
    'packages/spruce.exe': { productId: 3 },
  },
  installed: [3],
};

const INSTALL = 'One-click Install';

// Every distinct state of the title and the progress rows, as the user reads them (rows in
// upper case, with their tick), recorded from now on.
async function recordRows(page: Page) {
  await page.evaluate(() => {
    const w = window as unknown as { rowStates: string[] };
    w.rowStates = [];
    const snapshot = () => {
      const rows = [...document.querySelectorAll<HTMLElement>('.progress-row')].map(
        (row) => `${row.querySelector<HTMLElement>('.progress-row__label')!.innerText}${row.querySelector('.done-tick') ? ' ✓' : ''}`,
      );
      return rows.length === 0 ? '' : `${document.querySelector<HTMLElement>('.page-title')?.innerText} :: ${rows.join(' | ')}`;
    };
    new MutationObserver(() => {
      const state = snapshot();
      if (state !== '' && state !== w.rowStates.at(-1)) w.rowStates.push(state);
    }).observe(document.body, { subtree: true, childList: true, characterData: true });
  });
}
const rowStates = (page: Page) => page.evaluate(() => (window as unknown as { rowStates: string[] }).rowStates);

// Whether `sequence` occurs in `states` in this order (other states may come between).
function inOrder(states: string[], sequence: string[]): boolean {
  let at = 0;
  for (const state of states) if (state === sequence[at]) at += 1;
  return at === sequence.length;
}

test.describe('offline install', () => {
  test('runs from the selection to the done row and the login', async ({ page, startWorld }) => {
    const world = await startWorld(OFFLINE);
    await openApp(page, world);

    const cards = page.locator('.software-card');
    await expect(cards.locator('.software-card__name')).toHaveText(['VELK Lab', 'VELK Quince', 'VELK Spruce']);
    await expect(cards.nth(0)).toHaveAttribute('aria-disabled', 'true');
    await expect(cards.nth(0)).toHaveAttribute('aria-checked', 'true');
    await expect(cards.nth(2)).toHaveAttribute('aria-checked', 'false');
    await expect(cards.nth(2).locator('.software-card__badge')).toHaveText('Installed');
    await expect(page.getByRole('button', { name: 'Skip' })).toHaveCount(0);
    await expect(page.locator('.path-picker__input')).toHaveValue('C:\\VELK');
    await expect(page.locator('.language-select')).toContainText('English');
    await page.screenshot({ path: screenshotPath('offline-software-before-install-en') });

    await recordRows(page);
    const started = page.waitForRequest((r) => r.url().endsWith('/invoke/start_install'));
    await page.getByRole('button', { name: INSTALL }).click();
    expect((await started).postDataJSON()).toEqual({ installIds: [221, 61], language: 'en' });
    await expect(page).toHaveURL(/#\/install$/);

    await page.screenshot({ path: screenshotPath('install-running-en') });
    const done = page.locator('.install-page__done');
    await expect(done).toContainText('The software has been successfully installed. Please log in with your VELK Passport');
    await expect(done.locator('.done-tick')).toBeVisible();
    await page.screenshot({ path: screenshotPath('install-done-en') });

    // Each update reached the screen: the lab installing while Quince waits, then Quince
    // installing after the lab's tick, then both ticked under the done title.
    const states = await rowStates(page);
    const title = (name: string) => `Installing ${name}. Please do not remove the USB drive`;
    expect(
      inOrder(states, [
        `${title('VELK Lab')} :: VELK LAB INSTALLING... | VELK QUINCE WAITING FOR INSTALLATION...`,
        `${title('VELK Quince')} :: VELK LAB INSTALLATION COMPLETE ✓ | VELK QUINCE INSTALLING...`,
        'The software has been successfully installed. Please log in with your VELK Passport :: VELK LAB INSTALLATION COMPLETE ✓ | VELK QUINCE INSTALLATION COMPLETE ✓',
      ]),
      states.join('\n'),
    ).toBe(true);

    const calls = await world.installerCalls();
    expect(calls.get(221)).toEqual([['/LANG=en', '/S', '/VERYSILENT', '/NORESTART', '/NCRC', '/noJobDesk', '/DisableInstallQuenby', '/DIR=C:\\VELK', '/D=C:\\VELK']]);
    expect(calls.get(61)).toHaveLength(1);
    expect(calls.has(3)).toBe(false);

    expect(await page.evaluate(() => sessionStorage.getItem('identity'))).toBe('1');
    await page.getByRole('button', { name: 'Login' }).click();
    await expect(page).toHaveURL(/#\/login$/);
  });
});

test.describe('install errors', () => {
  test('a failing installer ends the run with the error dialog, and the window closes', async ({ page, startWorld }) => {
    const world = await startWorld({ ...OFFLINE, packages: { ...OFFLINE.packages, 'packages/lab.exe': { productId: 221, exitCode: 3 } } });
    await openApp(page, world);
    const closes: string[] = [];
    page.on('request', (r) => r.url().endsWith('/window/close') && closes.push(r.url()));
    await page.getByRole('button', { name: INSTALL }).click();

    // What happened and what to do, in the page's language; the core's own text only behind
    // the details line.
    const dialog = page.locator('.ant-modal-confirm');
    await expect(dialog).toContainText('Error');
    await expect(dialog).toContainText('The installer of VELK Lab ended with code 3. Please run the installation again');
    await expect(dialog.locator('.error-details__text')).toHaveText('安装失败，code: 3', { useInnerText: false });
    await page.screenshot({ path: screenshotPath('install-error-en') });
    await dialog.getByRole('button', { name: 'Confirm' }).click();
    expect(await world.harness.exited).toBe(0);
    // Closed directly: the guard's question never came up.
    expect(closes).toHaveLength(1);
    await expect(page.getByText('Installation is in progress. Are you sure you want to exit?')).toHaveCount(0);
  });

  test('a download that cannot connect shows the translated network error', async ({ page, startWorld }) => {
    // Spruce installs first (and keeps the session going until the page listens); Quince's
    // package address refuses connections.
    const product = (id: number, name: string, pkg: string) => ({
      id,
      name: { en: name, zh: name },
      smallIntroduce: { en: name, zh: name },
      versionName: '1.0',
      package: pkg,
    });
    const world = await startWorld({
      catalogue: [product(3, 'VELK Spruce', 'spruce.zip'), product(61, 'VELK Quince', 'quince.zip')],
      zipPackages: { 'spruce.zip': { productId: 3, delayMs: 400 } },
      installJson: (cloud) => ({
        softwares: [
          { id: 3, name: 'Spruce', version: '1', package: `${cloud}/packages/spruce.zip`, logo: 's.svg' },
          { id: 61, name: 'Quince', version: '1', package: 'http://127.0.0.1:9/quince.zip', logo: 'q.svg' },
        ],
      }),
    });
    await openApp(page, world);
    await expect(page.locator('.software-card')).toHaveCount(2);
    await page.getByRole('button', { name: INSTALL }).click();
    const dialog = page.locator('.ant-modal-confirm');
    await expect(dialog).toContainText('Install VELK Quince failed, error code: Network error', { timeout: 15_000 });
    await dialog.getByRole('button', { name: 'Confirm' }).click();
    expect(await world.harness.exited).toBe(0);
  });
});

test.describe('closing during the install', () => {
  const SLOW: WorldOptions = {
    ...OFFLINE,
    packages: { ...OFFLINE.packages, 'packages/lab.exe': { productId: 221, delayMs: 500 }, 'packages/quince.exe': { productId: 61, delayMs: 500 } },
  };

  test('asks while items are open, and closes at once when all are done', async ({ page, startWorld }) => {
    const world = await startWorld(SLOW);
    await openApp(page, world);
    const closes: string[] = [];
    page.on('request', (r) => r.url().endsWith('/window/close') && closes.push(r.url()));
    await page.getByRole('button', { name: INSTALL }).click();
    await expect(page.locator('.progress-row')).toHaveCount(2);

    await page.getByRole('button', { name: 'close' }).click();
    const dialog = page.locator('.ant-modal-confirm');
    await expect(dialog).toContainText('Reminder');
    await expect(dialog).toContainText('Installation is in progress. Are you sure you want to exit?');
    await dialog.getByRole('button', { name: 'Cancel' }).click();
    await expect(dialog).toHaveCount(0);
    expect(closes).toEqual([]);

    await expect(page.locator('.install-page__done')).toBeVisible();
    await page.getByRole('button', { name: 'close' }).click();
    expect(await world.harness.exited).toBe(0);
    expect(closes).toHaveLength(1);
  });

  test('closes when the question is confirmed', async ({ page, startWorld }) => {
    const world = await startWorld(SLOW);
    await openApp(page, world);
    await page.getByRole('button', { name: INSTALL }).click();
    await expect(page.locator('.progress-row')).toHaveCount(2);
    await page.getByRole('button', { name: 'close' }).click();
    const dialog = page.locator('.ant-modal-confirm');
    await expect(dialog).toContainText('Installation is in progress. Are you sure you want to exit?');
    await dialog.getByRole('button', { name: 'Confirm' }).click();
    expect(await world.harness.exited).toBe(0);
  });
});

test.describe('progress rows', () => {
  test('read each item, with the tick and the progress ring where they belong, in both languages', async ({ page, startWorld }) => {
    const world = await startWorld(OFFLINE);
    const icons = new Map((await world.invoke<{ id: number; icon: string }[]>('get_software_install_info', { language: 'en' })).map((e) => [e.id, e.icon]));
    const items = [
      { id: 221, logo: icons.get(221), name: 'VELK Lab', tips: 'BACKEND.INSTALL_SUCCESS', progress: null, isOk: true, running: false },
      { id: 61, logo: icons.get(61), name: 'VELK Quince', tips: 'BACKEND.DOWNLOADING', progress: 37, isOk: false, running: true },
      { id: 3, logo: icons.get(3), name: 'VELK Spruce', tips: 'BACKEND.EXTRATING', progress: 0, isOk: false, running: false },
      { id: 9, logo: icons.get(3), name: 'VELK Larch', tips: 'BACKEND.WAIT_INSTALL', progress: null, isOk: false, running: false },
    ];
    await page.route('**/invoke/get_install_session', (route) =>
      route.fulfill({ contentType: 'application/json', body: JSON.stringify({ state: 'running', items, error: null }) }),
    );
    await openApp(page, world);
    await page.evaluate(() => {
      location.hash = '#/install';
    });

    const rows = page.locator('.progress-row');
    await expect(rows).toHaveCount(4);
    await expect(rows.locator('.progress-row__label')).toHaveText(
      ['VELK LAB INSTALLATION COMPLETE', 'VELK QUINCE DOWNLOADING', 'VELK SPRUCE EXTRACTING', 'VELK LARCH WAITING FOR INSTALLATION...'],
      { useInnerText: true },
    );
    await expect(rows.nth(0).locator('.done-tick')).toHaveCount(1);
    await expect(rows.locator('.done-tick')).toHaveCount(1);
    await expect(rows.locator('.progress-row__progress')).toHaveCount(1);
    await expect(rows.nth(1).locator('.progress-row__progress')).toHaveAttribute('aria-label', '37%');
    await expect(page.locator('.page-title')).toHaveText('Installing VELK Quince. Please do not remove the USB drive');
    // One item open: no done row, no button.
    await expect(page.locator('.install-page__done')).toHaveCount(0);
    await expect(page.locator('.install-page__footer')).toHaveCount(0);
    await page.screenshot({ path: screenshotPath('install-rows-en') });

    await world.invoke('change_language');
    await expect(page.locator('.page-title')).toHaveText('正在安装VELK Quince，请勿移除U盘');
    await expect(rows.nth(1).locator('.progress-row__label')).toHaveText('VELK QUINCE 下载中', { useInnerText: true });
    await page.screenshot({ path: screenshotPath('install-rows-zh') });
  });
});
