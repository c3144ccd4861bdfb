import type { Page } from '@playwright/test';
import { expect, test } from '../support/fixtures';

const ENGLISH_TITLE = 'Please select the software you need to install';
const CHINESE_TITLE = '请选择您需要安装的软件';

// Records, below the window, the events that reach the document: swallowed ones never do.
async function probeEvents(page: Page) {
  await page.evaluate(() => {
    const w = window as unknown as { seen: string[]; marker: string };
    w.seen = [];
    w.marker = 'still the same page';
    const modifiers = ['Control', 'Shift', 'Alt', 'Meta'];
    document.addEventListener('keydown', (e) => modifiers.includes(e.key) || w.seen.push(`key:${e.ctrlKey ? 'Ctrl+' : ''}${e.shiftKey ? 'Shift+' : ''}${e.key}`));
    document.addEventListener('mouseup', (e) => w.seen.push(`mouseup:${e.button}`));
    document.addEventListener('contextmenu', (e) => w.seen.push(`contextmenu:${e.defaultPrevented ? 'prevented' : 'shown'}`));
  });
}
const seen = (page: Page) => page.evaluate(() => (window as unknown as { seen: string[] }).seen);
const marker = (page: Page) => page.evaluate(() => (window as unknown as { marker?: string }).marker);

test.describe('the frame', () => {
  test('shows the title bar and switches language only on the core event', async ({ app, harness }) => {
    await expect(app.locator('.title-bar__title')).toHaveText('VELK Lumora');
    await expect(app.locator('.page-title')).toHaveText(ENGLISH_TITLE);

    // The button asks the core; the text follows the core's broadcast.
    const asked = app.waitForRequest((r) => r.url().endsWith('/invoke/change_language'));
    await app.getByRole('button', { name: 'language' }).click();
    expect((await asked).postDataJSON()).toEqual({});
    await expect(app.locator('.page-title')).toHaveText(CHINESE_TITLE);
    await expect(app.locator('.title-bar__title')).toHaveText('VELK Lumora');

    // A change made by someone else reaches the page the same way.
    await harness.invoke('change_language');
    await expect(app.locator('.page-title')).toHaveText(ENGLISH_TITLE);
  });

  test('the language button alone changes nothing on screen', async ({ page, harness }) => {
    // No event stream: the core still switches, but nothing tells the page.
    await page.route('**/events', (route) => route.abort());
    const language = page.waitForResponse((r) => r.url().endsWith('/invoke/get_language'));
    await page.goto(harness.base + '/');
    await language;
    await expect(page.locator('.page-title')).toHaveText(ENGLISH_TITLE);

    const answered = page.waitForResponse((r) => r.url().endsWith('/invoke/change_language'));
    await page.getByRole('button', { name: 'language' }).click();
    expect((await answered).status()).toBe(200);
    expect(await harness.invoke('get_language')).toBe('zh');
    await page.waitForTimeout(300);
    await expect(page.locator('.page-title')).toHaveText(ENGLISH_TITLE);
  });

  test('starts in the core language, and stays English when the core cannot tell it', async ({ page, harness }) => {
    await harness.invoke('change_language');
    await page.route('**/invoke/get_language', (route) => route.abort());
    await page.goto(harness.base + '/');
    await expect(page.locator('.title-bar__title')).toHaveText('VELK Lumora');
    await page.waitForTimeout(300);
    await expect(page.locator('.page-title')).toHaveText(ENGLISH_TITLE);

    await page.unroute('**/invoke/get_language');
    await page.reload();
    await expect(page.locator('.page-title')).toHaveText(CHINESE_TITLE);
  });

  test('swallows reload, developer-tool and navigation keys', async ({ app }) => {
    await probeEvents(app);
    for (const key of ['F5', 'Control+r', 'Control+Shift+R', 'Control+Shift+I', 'F12', 'F3', 'F7']) {
      await app.keyboard.press(key);
    }
    await app.keyboard.press('a');
    await app.keyboard.press('Tab');
    await app.waitForTimeout(200);
    expect(await marker(app)).toBe('still the same page');
    expect(await seen(app)).toEqual(['key:a', 'key:Tab']);
  });

  test('Tab and Shift+Tab move the keyboard focus forwards and backwards', async ({ app }) => {
    await app.evaluate(() => {
      location.hash = '#/login';
    });
    const account = app.getByLabel('Account', { exact: true });
    const password = app.getByLabel('Password', { exact: true });
    await expect(account).toBeFocused();
    await app.keyboard.press('Tab');
    await expect(password).toBeFocused();
    await app.keyboard.press('Shift+Tab');
    await expect(account).toBeFocused();
  });

  test('swallows the back mouse button and the context menu', async ({ app }) => {
    await app.evaluate(() => {
      location.hash = '#/login';
    });
    await expect(app.locator('.page-title')).toHaveText('Please log in to your Passport');
    await probeEvents(app);

    const cdp = await app.context().newCDPSession(app);
    const box = (await app.locator('.page-title').boundingBox())!;
    const at = { x: box.x + box.width / 2, y: box.y + box.height / 2 };
    for (const [button, buttons] of [['back', 8], ['forward', 16]] as const) {
      await cdp.send('Input.dispatchMouseEvent', { type: 'mousePressed', ...at, button, buttons, clickCount: 1 });
      await cdp.send('Input.dispatchMouseEvent', { type: 'mouseReleased', ...at, button, buttons: 0, clickCount: 1 });
    }
    await app.mouse.click(at.x, at.y, { button: 'right' });
    await app.mouse.click(at.x, at.y);
    await app.waitForTimeout(200);

    expect(app.url()).toMatch(/#\/login$/);
    await expect(app.locator('.page-title')).toHaveText('Please log in to your Passport');
    // Where the menu event falls (press or release) depends on the platform.
    expect((await seen(app)).sort()).toEqual(['contextmenu:prevented', 'mouseup:0', 'mouseup:2']);
  });

  test('text is not selectable', async ({ app }) => {
    const userSelect = await app.locator('.page-title').evaluate((e) => getComputedStyle(e).userSelect);
    expect(userSelect).toBe('none');
  });
});

test.describe('closing the window', () => {
  test('closes at once with an empty guard slot', async ({ app, harness }) => {
    const closing = app.waitForRequest((r) => r.url().endsWith('/window/close'));
    await app.getByRole('button', { name: 'close' }).click();
    await closing;
    expect(await harness.exited).toBe(0);
  });

  test('asks the guard and stays open while it answers no', async ({ app, harness }) => {
    const closeRequests: string[] = [];
    app.on('request', (r) => r.url().endsWith('/window/close') && closeRequests.push(r.url()));

    await app.evaluate(() => (window as unknown as { velkHarness: { setCloseGuard(a: boolean | null): void } }).velkHarness.setCloseGuard(false));
    await app.getByRole('button', { name: 'close' }).click();
    await app.waitForTimeout(300);
    expect(closeRequests).toEqual([]);
    expect(await harness.invoke('get_language')).toBe('en');

    await app.evaluate(() => (window as unknown as { velkHarness: { setCloseGuard(a: boolean | null): void } }).velkHarness.setCloseGuard(true));
    await app.getByRole('button', { name: 'close' }).click();
    expect(await harness.exited).toBe(0);
    expect(closeRequests).toHaveLength(1);
  });

  test('minimises and drags through the window protocol', async ({ app }) => {
    const minimised = app.waitForResponse((r) => r.url().endsWith('/window/minimize'));
    await app.getByRole('button', { name: 'minimize' }).click();
    expect((await minimised).status()).toBe(200);

    const dragged = app.waitForResponse((r) => r.url().endsWith('/window/start-dragging'));
    const title = (await app.locator('.title-bar__title').boundingBox())!;
    await app.mouse.move(title.x + 10, title.y + 5);
    await app.mouse.down();
    await app.mouse.move(title.x + 60, title.y + 30);
    await app.mouse.up();
    expect((await dragged).status()).toBe(200);
  });
});
