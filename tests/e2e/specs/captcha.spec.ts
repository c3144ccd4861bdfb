import type { Page } from '@playwright/test';
import { expect, test, type DemoCloud } from '../support/fixtures';

interface LastChallenge {
  id: string;
  type: string;
  solution: { sliderFraction: number; points?: Array<{ xFraction: number; yFraction: number }> };
}

interface CheckBody {
  id: string;
  data: {
    bgImageWidth: number;
    bgImageHeight: number;
    templateImageWidth: number;
    templateImageHeight: number;
    startTime: number;
    stopTime: number;
    trackList: Array<{ x: number; y: number; type: string; t: number }>;
  };
}

// Asks the app for a token; the answer lands in window.captchaResult.
async function askForToken(page: Page) {
  await page.evaluate(() => {
    const w = window as unknown as { captchaResult?: string; velkHarness: { requestCaptchaToken(): Promise<string> } };
    delete w.captchaResult;
    void w.velkHarness.requestCaptchaToken().then((token) => {
      w.captchaResult = token;
    });
  });
}

const captchaResult = (page: Page) =>
  page.waitForFunction(() => (window as unknown as { captchaResult?: string }).captchaResult).then((h) => h.jsonValue());

async function challengeShown(page: Page, cloud: DemoCloud, notId?: string, type = 'SLIDER'): Promise<LastChallenge> {
  await expect(page.locator('.captcha__background')).toBeVisible();
  await expect.poll(async () => (await cloud.get<LastChallenge>('/__test/captcha/last'))?.id).not.toBe(notId ?? '');
  const last = await cloud.get<LastChallenge>('/__test/captcha/last');
  expect(last.type).toBe(type);
  return last;
}

// Drags the slider knob by `distance` pixels the way a hand would: press, several moves, release.
async function dragKnob(page: Page, distance: number) {
  const knob = (await page.locator('.captcha__knob').boundingBox())!;
  const x = knob.x + knob.width / 2;
  const y = knob.y + knob.height / 2;
  await page.mouse.move(x, y);
  await page.mouse.down();
  for (let step = 1; step <= 12; step++) {
    await page.mouse.move(x + (distance * step) / 12, y + (step % 3) - 1);
  }
  await page.mouse.up();
}

test.describe('captcha', () => {
  test('a slider dragged onto its gap yields a token the cloud accepts', async ({ app, cloud }) => {
    await askForToken(app);
    const challenge = await challengeShown(app, cloud);
    await expect(app.locator('.captcha__title')).toHaveText('Drag the slider to complete the puzzle');

    // Drawn above the page, centred, its centre 38% down the window.
    const panel = (await app.locator('.captcha__panel').boundingBox())!;
    expect(Math.abs(panel.x + panel.width / 2 - 620)).toBeLessThanOrEqual(1);
    expect(Math.abs(panel.y + panel.height / 2 - 0.38 * 800)).toBeLessThanOrEqual(1);

    const picture = (await app.locator('.captcha__background').boundingBox())!;
    const checked = app.waitForRequest((r) => r.url().endsWith('/account/account/VerificationCode/checkCaptcha'));
    await dragKnob(app, challenge.solution.sliderFraction * picture.width);

    const request = await checked;
    expect(request.headers()['content-type']).toBe('application/json;charset=UTF-8');
    const body = request.postDataJSON() as CheckBody;
    expect(body.id).toBe(challenge.id);
    expect(body.data).toMatchObject({ bgImageWidth: 300, bgImageHeight: 180, templateImageWidth: 50, templateImageHeight: 180 });
    expect(body.data.stopTime).toBeGreaterThanOrEqual(body.data.startTime);
    const track = body.data.trackList;
    expect(track[0]).toEqual({ x: 0, y: 0, type: 'down', t: 0 });
    expect(track.at(-1)!.type).toBe('up');
    expect(track.slice(1, -1).every((p) => p.type === 'move')).toBe(true);
    expect(track.map((p) => p.t)).toEqual([...track.map((p) => p.t)].sort((a, b) => a - b));

    await expect(app.locator('.captcha__tip--ok')).toHaveText(/^Verification successful, took \d+\.\d+ seconds$/);
    const token = await captchaResult(app);
    expect(token).toMatch(/^[0-9a-f]{24}$/);
    await expect(app.locator('.captcha')).toHaveCount(0);

    // The token buys exactly one verification code.
    const account = `e2e-${Date.now()}@velk.test`;
    expect(await cloud.post('/account/account/VerificationCode/sendEmailVerificationCodeV2', { email: account, token })).toMatchObject({ code: 200 });
    expect((await cloud.get<{ code: string }>(`/__test/code?account=${encodeURIComponent(account)}`)).code).toMatch(/^\d{6}$/);
    expect(await cloud.post('/account/account/VerificationCode/sendEmailVerificationCodeV2', { email: 'x' + account, token })).toMatchObject({ code: 575 });
  });

  test('a failed check shows the tip, then a fresh challenge', async ({ app, cloud }) => {
    await askForToken(app);
    const first = await challengeShown(app, cloud);
    const firstPicture = await app.locator('.captcha__background').getAttribute('src');

    // Far from the gap (which is never in the first third of the picture).
    await dragKnob(app, 6);
    await expect(app.locator('.captcha__tip--error')).toHaveText('Verification failed, please try again');
    const second = await challengeShown(app, cloud, first.id);
    await expect(app.locator('.captcha__tip--error')).toHaveCount(0);
    expect(await app.locator('.captcha__background').getAttribute('src')).not.toBe(firstPicture);

    // The fresh challenge is solvable and ends the exchange.
    const picture = (await app.locator('.captcha__background').boundingBox())!;
    await dragKnob(app, second.solution.sliderFraction * picture.width);
    expect(await captchaResult(app)).not.toBe('');
  });

  test('closing yields an empty token, and a second request replaces an open widget', async ({ app, cloud }) => {
    const results = () => app.evaluate(() => (window as unknown as { results: string[] }).results);
    await app.evaluate(() => {
      const w = window as unknown as { results: Array<string | null>; velkHarness: { requestCaptchaToken(): Promise<string> } };
      w.results = [null, null];
      for (const slot of [0, 1]) {
        void w.velkHarness.requestCaptchaToken().then((token) => {
          w.results[slot] = token;
        });
      }
    });
    await challengeShown(app, cloud);
    await expect(app.locator('.captcha')).toHaveCount(1);
    await expect.poll(results).toEqual(['', null]);

    await app.locator('.captcha').getByRole('button', { name: 'close' }).click();
    await expect.poll(results).toEqual(['', '']);
    await expect(app.locator('.captcha')).toHaveCount(0);
  });

  for (const [type, title] of [
    ['ROTATE', 'Drag the slider to complete the rotation'],
    ['CONCAT', 'Drag the slider to complete the puzzle'],
    ['WORD_IMAGE_CLICK', 'Please click in order:'],
  ] as const) {
    test(`a ${type} challenge solved by hand yields a token`, async ({ app, cloud }) => {
      await cloud.post('/__test/captcha-types', [type]);
      try {
        await askForToken(app);
        const challenge = await challengeShown(app, cloud, undefined, type);
        await expect(app.locator('.captcha__title')).toHaveText(title);
        // The moved part has loaded and been sized before the gesture.
        if (type !== 'WORD_IMAGE_CLICK') await expect(app.locator('.captcha__piece')).toBeVisible();
        const picture = (await app.locator('.captcha__background').boundingBox())!;
        if (type === 'WORD_IMAGE_CLICK') {
          for (const point of challenge.solution.points!) {
            await app.mouse.click(picture.x + point.xFraction * picture.width, picture.y + point.yFraction * picture.height);
          }
          await app.getByRole('button', { name: 'Confirm' }).click();
        } else {
          await dragKnob(app, challenge.solution.sliderFraction * picture.width);
        }
        expect(await captchaResult(app)).toMatch(/^[0-9a-f]{24}$/);
      } finally {
        await cloud.post('/__test/captcha-types', ['SLIDER']);
      }
    });
  }
});
