// The Chinese user's online journey under real Wine: the catalogue's Chinese name names the
// download folder, the demo's real NSIS installer runs from there, under a user locale that
// is not UTF-8, and the installed application starts.
import { existsSync } from 'node:fs';
import { readFile } from 'node:fs/promises';
import path from 'node:path';
import { zh } from '../../../ui/src/i18n/zh';
import { REPO } from '../support/fixtures';
import { expect, openApp, screenshotPath, test } from '../support/install-world';

const LAB_SETUP = path.join(REPO, 'build', 'demo', 'programs', 'taborin-lab-setup.exe');

test.describe('online journey in Chinese under real Wine', () => {
  test.skip(!existsSync(LAB_SETUP), 'the demo installers are built by scripts/build.sh');
  // A fresh prefix, a download, an extraction and a real installer on a small machine.
  test.setTimeout(600_000);

  test('the laboratory application installs from a Chinese download folder and starts', async ({ page, startWorld }) => {
    const world = await startWorld({
      exeName: 'Setup@p221_s12.exe',
      catalogue: [
        {
          id: 221,
          name: { en: 'VELK Lab', zh: 'VELK 技工所' },
          smallIntroduce: { en: 'Design and production for dental laboratories', zh: '面向技工所的设计与生产软件' },
          versionName: '3.5.0',
          package: 'lab.zip',
        },
      ],
      windowsZipPackages: { 'lab.zip': LAB_SETUP },
      // A Chinese user whose locale is the C library's own (not UTF-8): the page speaks Chinese.
      env: { LANG: 'C', LC_ALL: undefined, LANGUAGE: 'zh_CN' },
    });
    await openApp(page, world);
    await expect(page).toHaveURL(/#\/onlineSoftware$/);
    await expect(page.locator('.software-card[aria-checked="true"] .software-card__name')).toHaveText(['VELK 技工所']);
    await page.getByRole('button', { name: zh['BTN.INSTALL'] }).click();

    await expect(page.locator('.install-page__done')).toContainText(zh['TITLE.INSTALL_DONE2'], { timeout: 540_000 });
    await page.screenshot({ path: screenshotPath('chinese-wine-done') });
    const folder = world.onDriveC('Download', 'VELKLumora', 'VELK 技工所_3.5.0');
    expect(existsSync(path.join(folder, 'lab.zip'))).toBe(true);
    expect(existsSync(path.join(folder, 'setup.exe'))).toBe(true);
    expect(await world.invoke('get_softwares_install_status', { ids: [221] })).toEqual({ '221': true });

    await page.getByRole('button', { name: zh['BTN.START_SOFTWARE'] }).click();
    expect(await world.harness.exited).toBe(0);
    const launches = world.onDriveC('VELK', 'launches.log');
    await expect.poll(() => existsSync(launches), { timeout: 120_000 }).toBe(true);
    expect(await readFile(launches, 'utf8')).toContain('TaborinLab.exe');
  });
});
