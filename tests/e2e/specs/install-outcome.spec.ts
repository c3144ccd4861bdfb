// Sessions that end or fail at once, before the install page has read them (a small package,
// a fast machine): the page reaches the outcome every time, offline and online. And the
// close guard that holds from the start of a session, before the install page takes over.
import path from 'node:path';
import type { Page, Route } from '@playwright/test';
import { en } from '../../../ui/src/i18n/en';
import { zh } from '../../../ui/src/i18n/zh';
import { REPO } from '../support/fixtures';
import { expect, openApp, test, type CatalogueEntry, type FakeInstaller, type World, type WorldOptions } from '../support/install-world';

const INSTALL = 'One-click Install';
const LAB = 'VELK Lab';

const product = (id: number, name: string, pkg: string): CatalogueEntry => ({
  id,
  name: { en: name, zh: name },
  smallIntroduce: { en: name, zh: name },
  versionName: '1.0.0',
  package: pkg,
});

const MODES = {
  offline: (lab: FakeInstaller): WorldOptions => ({
    installJson: {
      softwares: [
        {
          id: 221,
          name: LAB,
          version: '1.0.0',
          package: 'packages/lab.exe',
          logo: 'logos/lab.svg',
        },
      ],
    },
    packages: { 'packages/lab.exe': lab },
  }),
  online: (lab: FakeInstaller): WorldOptions => ({
    exeName: 'Setup@p221_s12.exe',
    catalogue: [product(221, LAB, 'lab.zip')],
    zipPackages: { 'lab.zip': lab },
  }),
};
type Mode = keyof typeof MODES;

const DONE_BUTTON: Record<Mode, string> = {
  offline: 'Login',
  online: 'Start Using Now',
};

// Starts the session from outside the page, as the selection page would, and waits until
// the core reports it ended.
async function runSessionWithoutThePage(world: World, mode: Mode, ended: 'done' | 'failed') {
  await world.invoke('set_install_path', { path: 'C:\\VELK' });
  if (mode === 'offline') {
    await world.invoke('start_install', { installIds: [221], language: 'en' });
  } else {
    const software = {
      id: 221,
      logo: '',
      name: LAB,
      version: '1.0.0',
      package: `${world.cloud!.base}/packages/lab.zip`,
    };
    await world.invoke('start_install_online', {
      onilneSoftwares: [software],
      language: 'en',
    });
  }
  await expect.poll(async () => (await world.invoke<{ state: string }>('get_install_session')).state, { timeout: 15_000 }).toBe(ended);
}

async function openInstallPage(page: Page) {
  await page.evaluate(() => {
    location.hash = '#/install';
  });
  await expect(page.locator('[data-page="install"]')).toBeVisible();
}

async function expectDone(page: Page, mode: Mode) {
  await expect(page.locator('.install-page__done .done-tick')).toBeVisible({
    timeout: 15_000,
  });
  await expect(page.locator('.progress-row__label')).toHaveText([`${LAB.toUpperCase()} INSTALLATION COMPLETE`], { useInnerText: true });
  await expect(page.getByRole('button', { name: DONE_BUTTON[mode] })).toBeVisible();
  // Nothing moves once the work is done.
  const moving = await page.locator('.loading-animation *').evaluateAll((parts) => parts.filter((part) => getComputedStyle(part).animationName !== 'none').length);
  expect(moving).toBe(0);
}

// The error dialog, acknowledged: the window closes and the harness ends.
async function expectErrorThenClose(page: Page, world: World, text: string, details: string) {
  const dialog = page.locator('.ant-modal-confirm');
  await expect(dialog).toHaveCount(1, { timeout: 15_000 });
  await expect(dialog).toContainText(text);
  await expect(dialog.locator('.error-details__text')).toHaveText(details, {
    useInnerText: false,
  });
  await dialog.getByRole('button', { name: 'Confirm' }).click();
  expect(await world.harness.exited).toBe(0);
}

const EXIT_2 = 'The installer of VELK Lab ended with code 2. Please run the installation again; if it fails again, restart the computer and try once more.';

for (const mode of ['offline', 'online'] as const) {
  test.describe(`${mode}: a session that ends at once`, () => {
    test('the install page reaches the done row', async ({ page, startWorld }) => {
      const world = await startWorld(MODES[mode]({ productId: 221 }));
      await openApp(page, world);
      await page.getByRole('button', { name: INSTALL }).click();
      await expect(page).toHaveURL(/#\/install$/);
      await expectDone(page, mode);
    });

    test('a page that opens only after the session ended still shows its done row', async ({ page, startWorld }) => {
      const world = await startWorld(MODES[mode]({ productId: 221 }));
      await openApp(page, world);
      await runSessionWithoutThePage(world, mode, 'done');
      await openInstallPage(page);
      await expectDone(page, mode);
      expect(await page.evaluate(() => sessionStorage.getItem('identity'))).toBe('1');
    });

    test('an older answer held back past the end does not undo the events', async ({ page, startWorld }) => {
      const world = await startWorld(MODES[mode]({ productId: 221, delayMs: 300 }));
      await openApp(page, world);
      // The page's read is answered only after the session ended, and with the list as it
      // was when the read was made.
      const held: Route[] = [];
      await page.route('**/invoke/get_install_session', (route) => held.push(route));
      await page.getByRole('button', { name: INSTALL }).click();
      await expect.poll(() => held.length).toBe(1);
      await expect(page.locator('.install-page__done')).toBeVisible({
        timeout: 15_000,
      });
      const stale = {
        state: 'running',
        items: [
          {
            id: 221,
            logo: '',
            name: LAB,
            tips: 'BACKEND.WAIT_INSTALL',
            progress: null,
            isOk: false,
            running: false,
          },
        ],
        error: null,
      };
      const answered = page.waitForResponse('**/invoke/get_install_session');
      await held[0].fulfill({
        contentType: 'application/json',
        body: JSON.stringify(stale),
      });
      await answered;
      await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
      await expectDone(page, mode);
    });
  });

  test.describe(`${mode}: a session that fails at once`, () => {
    test('the install page shows the error dialog and closes after it', async ({ page, startWorld }) => {
      const world = await startWorld(MODES[mode]({ productId: 221, exitCode: 2 }));
      await openApp(page, world);
      await page.getByRole('button', { name: INSTALL }).click();
      await expectErrorThenClose(page, world, EXIT_2, '安装失败，code: 2');
    });

    test('a page that opens only after the session failed still shows the error', async ({ page, startWorld }) => {
      const world = await startWorld(MODES[mode]({ productId: 221, exitCode: 2 }));
      await openApp(page, world);
      await runSessionWithoutThePage(world, mode, 'failed');
      await openInstallPage(page);
      await expect(page.locator('.progress-row__label')).toHaveText([`${LAB.toUpperCase()} INSTALLING...`], { useInnerText: true });
      await expectErrorThenClose(page, world, EXIT_2, '安装失败，code: 2');
    });
  });
}

test.describe('the close guard before the install page holds it', () => {
  test('a close while the core runs a session asks first, and closes on confirm', async ({ page, startWorld }) => {
    const world = await startWorld(MODES.offline({ productId: 221, delayMs: 3000 }));
    await openApp(page, world);
    const closes: string[] = [];
    page.on('request', (r) => r.url().endsWith('/window/close') && closes.push(r.url()));
    // The session runs while the selection page is still shown: no page guard is set.
    await world.invoke('set_install_path', { path: 'C:\\VELK' });
    await world.invoke('start_install', { installIds: [221], language: 'en' });

    const close = page.getByRole('button', { name: 'close' });
    await close.click();
    const dialog = page.locator('.ant-modal-confirm');
    await expect(dialog).toContainText('Installation is in progress. Are you sure you want to exit?');
    await dialog.getByRole('button', { name: 'Cancel' }).click();
    await expect(dialog).toHaveCount(0);
    expect(closes).toEqual([]);

    await close.click();
    await page.locator('.ant-modal-confirm').getByRole('button', { name: 'Confirm' }).click();
    expect(await world.harness.exited).toBe(0);
    expect(closes).toHaveLength(1);
  });
});

// The error dialog as the user reads it, in both languages, saved under build/screenshots for
// a look by eye: an installer that ends with an exit code (a real run), and a full target
// disk (the session read answered with the core's disk-full text).
test.describe('the error dialog in both languages', () => {
  const picture = (name: string) => path.join(REPO, 'build', 'screenshots', `${name}.png`);
  // Fonts loaded and the dialog's opening animation over (the picture's own loop never ends).
  const settled = (page: Page) =>
    page.evaluate(async () => {
      await document.fonts.ready;
      const opening = document.getAnimations().filter((animation) => {
        const target = (animation.effect as KeyframeEffect | null)?.target;
        return target instanceof Element && target.closest('.ant-modal-root') !== null;
      });
      await Promise.all(opening.map((animation) => animation.finished));
    });
  const NAME = 'Taborin Lab 2025';
  const CASES = [
    {
      code: 'en',
      texts: en,
      exit: `The installer of ${NAME} ended with code 2.`,
      disk: `Installing ${NAME} failed. The disk is full. Please free some space or choose another folder.`,
    },
    { code: 'zh', texts: zh, exit: `${NAME}的安装程序以代码 2 结束。`, disk: `安装${NAME}失败。磁盘空间已满，请释放空间或选择其他文件夹。` },
  ] as const;

  for (const { code, texts, exit, disk } of CASES) {
    test(`a failing installer and a full disk, ${code}`, async ({ page, startWorld }) => {
      const world = await startWorld({
        installJson: { softwares: [{ id: 221, name: NAME, version: '1.0.0', package: 'packages/lab.exe', logo: 'logos/lab.svg' }] },
        packages: { 'packages/lab.exe': { productId: 221, exitCode: 2 } },
      });
      await openApp(page, world);
      if (code === 'zh') await world.invoke('change_language');
      const dialog = page.locator('.ant-modal-confirm');

      await page.getByRole('button', { name: texts['BTN.INSTALL'] }).click();
      await expect(dialog).toContainText(texts['TITLE.ERROR_BOX'], { timeout: 15_000 });
      await expect(dialog).toContainText(exit);
      await expect(dialog.locator('.error-details__summary')).toHaveText(texts['LABEL.ERROR_DETAILS']);
      // The core's Chinese text stays behind the details line on the English page.
      if (code === 'en') expect(await dialog.locator('.message-with-details__message').innerText()).not.toMatch(/[\u4e00-\u9fff]/);
      await settled(page);
      await page.screenshot({ path: picture(`install-error-exit-code-${code}`) });
      await dialog.locator('.error-details__summary').click();
      await expect(dialog.locator('.error-details__text')).toBeVisible();
      await settled(page);
      await page.screenshot({ path: picture(`install-error-exit-code-details-${code}`) });

      // A fresh page over a core whose session stopped on a full disk.
      const failed = {
        state: 'failed',
        items: [{ id: 221, logo: '', name: NAME, tips: 'BACKEND.INSTALLING', progress: null, isOk: false, running: true }],
        error: 'No space left on device (os error 28)',
      };
      await page.route('**/invoke/get_install_session', (route) => route.fulfill({ contentType: 'application/json', body: JSON.stringify(failed) }));
      await page.reload();
      await expect(dialog).toContainText(disk, { timeout: 15_000 });
      await settled(page);
      await page.screenshot({ path: picture(`install-error-disk-full-${code}`) });
    });
  }
});
