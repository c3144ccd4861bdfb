// Every page and view of the app in both languages, saved under test-results/screenshots for
// a look by eye: the offline and online selection pages, the identity choice, both install
// pages while running and when done, the three account views and the registration, and the
// finish page. Each step also checks that the page it shot is the one it meant.
import type { Page } from '@playwright/test';
import { en } from '../../../ui/src/i18n/en';
import { zh } from '../../../ui/src/i18n/zh';
import { field, placeApp, sliderCaptchaOnly } from '../support/accounts';
import { expect, openApp, screenshotPath, test, type CatalogueEntry, type World } from '../support/install-world';

const LANGUAGES = [
  { code: 'en', texts: en },
  { code: 'zh', texts: zh },
] as const;

type Texts = (typeof LANGUAGES)[number]['texts'];

const title = (page: Page) => page.locator('.page-title');

async function shoot(page: Page, name: string, code: string) {
  // Fonts and pictures settle before the picture is taken.
  await page.evaluate(() => document.fonts.ready.then(() => undefined));
  await page.screenshot({ path: screenshotPath(`page-${name}-${code}`) });
}

// The core keeps English until asked; one change gives Chinese.
async function useLanguage(page: Page, world: World, code: string, texts: Texts) {
  if (code === 'zh') await world.invoke('change_language');
  await expect(page.locator('.title-bar')).toBeVisible();
  await expect(page.getByRole('button', { name: texts['BTN.INSTALL'] })).toBeVisible();
}

const product = (id: number, name: { en: string; zh: string }, pkg: string, companions: number[] = []): CatalogueEntry => ({
  id,
  name,
  smallIntroduce: { en: `${name.en}, the desktop application`, zh: `${name.zh}桌面应用` },
  versionName: '1.0.0',
  package: pkg,
  companions,
});

for (const { code, texts } of LANGUAGES) {
  test.describe(`every page in ${code}`, () => {
    test('offline: selection, install, the account views, finish', async ({ page, startWorld }) => {
      test.setTimeout(90_000);
      const world = await startWorld({
        installJson: {
          softwares: [
            { id: 221, name: 'VELK 技工所', version: '1.0.0', package: 'packages/lab.exe', logo: 'logos/lab.svg' },
            { id: 61, name: 'VELK Quince 扫描', version: '2.0.0', package: 'packages/quince.exe', logo: 'logos/quince.svg' },
          ],
        },
        packages: {
          'packages/lab.exe': { productId: 221, delayMs: 1500, app: 'Taborin.exe' },
          'packages/quince.exe': { productId: 61, delayMs: 1500 },
        },
        catalogue: [],
      });
      await sliderCaptchaOnly(world);
      await placeApp(world, 'VELK/Taborin.exe');
      await openApp(page, world);
      await useLanguage(page, world, code, texts);
      await expect(title(page)).toHaveText(texts['TITLE.SOFTWARE']);
      await shoot(page, 'offline-software', code);

      await page.getByRole('button', { name: texts['BTN.INSTALL'] }).click();
      await expect(page.locator('.progress-row')).toHaveCount(2);
      await shoot(page, 'install-running', code);
      await expect(page.locator('.install-page__done')).toContainText(texts['TITLE.INSTALL_DONE'], { timeout: 20_000 });
      await shoot(page, 'install-done', code);

      await page.getByRole('button', { name: texts['BTN.LOGIN'], exact: true }).click();
      await expect(title(page)).toHaveText(texts['TITLE.LOGIN']);
      await shoot(page, 'login-password', code);
      await page.getByRole('button', { name: texts['BTN.VERIFICATION_CODE_LOGIN'] }).click();
      await expect(page.locator('.code-field__send')).toBeVisible();
      await shoot(page, 'login-code', code);
      await page.getByRole('button', { name: texts['BTN.FORGET_PASSWORD'] }).click();
      await expect(title(page)).toHaveText(texts['TITLE.FORGET']);
      await shoot(page, 'reset', code);
      await page.getByRole('button', { name: texts['BTN.BACK'] }).click();
      await page.locator('.link-row__link').filter({ hasText: texts['LABEL.REGISTER'] }).click();
      await expect(title(page)).toHaveText(texts['TITLE.CREATE']);
      await shoot(page, 'register', code);
      // The registration view leads back to the login through its one link.
      await page.locator('.link-row__link').click();
      await expect(title(page)).toHaveText(texts['TITLE.LOGIN']);

      await expect(page.locator('[data-page="login"]')).toHaveAttribute('data-view', '1');
      await field(page, texts['LABEL.ACCOUNT']).fill('demo@velk.test');
      await field(page, texts['LABEL.PASSWORD']).fill('demo1234');
      await page.locator('.login-page__footer').getByRole('button', { name: texts['BTN.LOGIN'] }).click();
      await expect(page.locator('.success-page__title')).toHaveText(texts['TITLE.FINAL_SUCCESS']);
      await expect(page.locator('.success-page__celebration')).toHaveJSProperty('complete', true);
      await shoot(page, 'success', code);
    });

    test('online: selection, identity, install', async ({ page, startWorld }) => {
      test.setTimeout(90_000);
      const world = await startWorld({
        exeName: 'Setup@p221_s12.exe',
        catalogue: [
          product(221, { en: 'VELK Lab', zh: 'VELK 技工所' }, 'lab.zip', [191, 61]),
          product(191, { en: 'VELK Clinic', zh: 'VELK 诊所' }, 'clinic.zip'),
          product(61, { en: 'VELK Scan', zh: 'VELK 扫描' }, 'scan.zip'),
        ],
        zipPackages: {
          'lab.zip': { productId: 221, delayMs: 1500, app: 'Taborin.exe' },
          'clinic.zip': { productId: 191, delayMs: 1500 },
          'scan.zip': { productId: 61, delayMs: 1500 },
        },
      });
      await openApp(page, world);
      await useLanguage(page, world, code, texts);
      // The laboratory application (from the installer's name) and its companions; with both
      // main applications chosen, the identity choice follows.
      await expect(page.locator('.software-card__name')).toHaveCount(3);
      await shoot(page, 'online-software', code);

      await page.getByRole('button', { name: texts['BTN.INSTALL'] }).click();
      await expect(title(page)).toHaveText(texts['TITLE.IDENTITY']);
      await expect(page.locator('.identity-card__picture').first()).toHaveJSProperty('complete', true);
      await page.locator('.identity-card').first().click();
      await shoot(page, 'online-identify', code);

      await page.getByRole('button', { name: texts['BTN.NEXT'] }).click();
      await expect(page.locator('.progress-row').first()).toBeVisible({ timeout: 15_000 });
      await shoot(page, 'online-install-running', code);
      await expect(page.locator('.install-page__done')).toBeVisible({ timeout: 30_000 });
      await shoot(page, 'online-install-done', code);
    });
  });
}
