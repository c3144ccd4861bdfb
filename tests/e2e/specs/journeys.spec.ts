// Whole runs from the first page to the started application, against the real core, fake
// installers and the demo cloud.
import { field, placeApp, received, storedLogin, toast, TOKEN_PATH } from '../support/accounts';
import { expect, openApp, screenshotPath, test, type CatalogueEntry } from '../support/install-world';

test.describe('offline journey', () => {
  test('install, password login, finish: the laboratory application starts with the session token', async ({ page, startWorld }) => {
    const world = await startWorld({
      installJson: {
        version: 'journey',
        softwares: [
          { id: 221, name: 'VELK Lab', version: '1.0.0', package: 'packages/lab.exe', logo: 'logos/lab.svg' },
          { id: 61, name: 'VELK Quince', version: '2.0.0', package: 'packages/quince.exe', logo: 'logos/quince.svg' },
        ],
      },
      packages: {
        'packages/lab.exe': { productId: 221, delayMs: 300, app: 'Taborin.exe' },
        'packages/quince.exe': { productId: 61, delayMs: 300 },
      },
      catalogue: [],
    });
    // The laboratory installer registers C:\VELK\Taborin.exe; this stands in for it.
    const labStarts = await placeApp(world, 'VELK/Taborin.exe');

    await openApp(page, world);
    await page.getByRole('button', { name: 'One-click Install' }).click();
    await expect(page.locator('.install-page__done')).toContainText('Please log in with your VELK Passport', { timeout: 15_000 });
    await page.getByRole('button', { name: 'Login' }).click();
    await expect(page).toHaveURL(/#\/login$/);

    await field(page, 'Account').fill('demo@velk.test');
    await field(page, 'Password').fill('demo1234');
    await page.locator('.login-page__footer').getByRole('button', { name: 'Login' }).click();
    await expect(toast(page, 'Login successful')).toBeVisible();
    await expect(page).toHaveURL(/#\/success$/);
    await expect(page.locator('.success-page__title')).toHaveText('Congratulations! Installation successful');
    await expect(page.locator('.success-page__tick')).toBeVisible();
    // The celebration is drawn and keeps moving.
    const celebration = page.locator('.success-page__celebration');
    await expect(celebration).toHaveJSProperty('complete', true);
    expect(await celebration.evaluate((img: HTMLImageElement) => img.naturalWidth)).toBe(802);
    const still = await celebration.screenshot();
    await expect.poll(async () => (await celebration.screenshot()).equals(still)).toBe(false);
    await page.screenshot({ path: screenshotPath('success-en') });

    const [login] = await received(world, TOKEN_PATH);
    expect(login.body).toEqual({ grantType: 'password', accountType: 2, username: 'demo@velk.test', password: 'demo1234' });
    expect(login.headers).toMatchObject({
      source: 'PC:SOFTWARE',
      mac: (await world.invoke<string | null>('get_cpu_id')) ?? '',
      deviceName: encodeURIComponent(await world.invoke<string>('get_hostname')),
    });
    const stored = (await storedLogin(page))!;
    expect(stored).toEqual({ account: 'demo@velk.test', token: expect.stringMatching(/^[0-9a-f]{48}$/) });
    expect(await page.evaluate(() => sessionStorage.getItem('identity'))).toBe('1');

    await page.getByRole('button', { name: 'Start Using Now' }).click();
    // Started, then the window closed: the harness ends as the product would.
    expect(await world.harness.exited).toBe(0);
    await expect.poll(labStarts).toEqual([[`/token=${stored.token}`]]);
    expect(world.harness.lines.join('\n')).toContain('start software, identity: 1');
  });
});

const product = (id: number, name: string, pkg: string, companions: number[] = []): CatalogueEntry => ({
  id,
  name: { en: name, zh: name },
  smallIntroduce: { en: `${name} for the journey`, zh: name },
  versionName: '1.0.0',
  package: pkg,
  companions,
});

test.describe('online journey', () => {
  test('both main applications offered, the clinic chosen, "Start Using Now" starts it by id', async ({ page, startWorld }) => {
    const world = await startWorld({
      exeName: 'Setup@p221_s12.exe',
      catalogue: [product(221, 'VELK Lab', 'lab.zip', [191]), product(191, 'VELK Clinic', 'clinic.zip')],
      zipPackages: {
        'lab.zip': { productId: 221, delayMs: 300, app: 'Taborin.exe' },
        'clinic.zip': { productId: 191, delayMs: 300, app: 'Quenby.exe' },
      },
    });
    const labStarts = await placeApp(world, 'VELK/Taborin.exe');
    // The clinic application installs into a folder named after it.
    const clinicStarts = await placeApp(world, 'VELK/VELK Clinic/Quenby.exe');

    await openApp(page, world);
    await expect(page).toHaveURL(/#\/onlineSoftware$/);
    await expect(page.locator('.software-card[aria-checked="true"] .software-card__name')).toHaveText(['VELK Lab', 'VELK Clinic']);
    await page.getByRole('button', { name: 'One-click Install' }).click();
    await expect(page).toHaveURL(/#\/onlineIdentify$/);
    await page.locator('.identity-card').filter({ hasText: 'Dental Clinic' }).click();
    await page.getByRole('button', { name: 'Next step' }).click();

    await expect(page.locator('.install-page__done')).toContainText('Installation complete', { timeout: 20_000 });
    // A double click starts the application once.
    await page.getByRole('button', { name: 'Start Using Now' }).dblclick();
    expect(await world.harness.exited).toBe(0);
    await expect.poll(clinicStarts).toEqual([[]]);
    expect(await labStarts()).toEqual([]);
    const installed = await world.installerCalls();
    expect(installed.has(221)).toBe(false);
    expect(installed.get(191)).toHaveLength(1);

    const catalogue = await received(world, '/open/official/sysProduct/getCombinationProducts');
    expect(catalogue).toHaveLength(1);
    expect(catalogue[0].body).toEqual({ productId: 221, versionId: null, solutionId: 12 });
    expect(catalogue[0].headers['Accept-Language']).toBe('en');
  });
});
