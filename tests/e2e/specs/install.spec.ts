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
    await page.screenshot({ path: screenshotPath('offline-software-en') });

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
