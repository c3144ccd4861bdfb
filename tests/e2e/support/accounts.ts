// The other side of the account pages: what the demo cloud received, the verification codes
// it printed, the captcha solved by hand, and stand-in main applications that note the
// command line they were started with.
import { chmod, copyFile, mkdir, readFile, writeFile } from 'node:fs/promises';
import path from 'node:path';
import { expect, type Page } from '@playwright/test';
import { FAKE_INSTALLER, hostPathForPrograms, type World } from './install-world';

export interface ReceivedRequest {
  method: string;
  path: string;
  headers: Record<string, string>;
  body: Record<string, unknown> | unknown[] | null;
}

function cloudOf(world: World) {
  if (!world.cloud) throw new Error('this world has no demo cloud');
  return world.cloud;
}

export async function cloudGet<T>(world: World, pathAndQuery: string): Promise<T> {
  const response = await fetch(cloudOf(world).base + pathAndQuery);
  return (await response.json()) as T;
}

// The service operations the demo cloud received, oldest first, optionally only one path.
export async function received(world: World, onlyPath?: string): Promise<ReceivedRequest[]> {
  const all = await cloudGet<ReceivedRequest[]>(world, '/__test/requests');
  return onlyPath ? all.filter((request) => request.path === onlyPath) : all;
}

export const TOKEN_PATH = '/auth/auth/v3/token';
export const REGISTER_PATH = '/auth/auth/v3/register';
export const COMPANY_PATH = '/house/account/addCompany';
export const RESET_PATH = '/auth/auth/updatePasswordByVerificationCode';
export const EMAIL_CODE_PATH = '/account/account/VerificationCode/sendEmailVerificationCodeV2';
export const PHONE_CODE_PATH = '/account/account/VerificationCode/sendPhoneVerificationCodeV3';

// Only the slider, so a test can solve every challenge the same way.
export async function sliderCaptchaOnly(world: World): Promise<void> {
  const response = await fetch(`${cloudOf(world).base}/__test/captcha-types`, { method: 'POST', body: JSON.stringify(['SLIDER']) });
  expect(response.status).toBe(200);
}

// The verification code as a person reads it: from the demo cloud's console.
export async function codeFromConsole(world: World, account: string): Promise<string> {
  const pattern = new RegExp(`verification code for ${account.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}: (\\d{6})$`);
  let code = '';
  await expect
    .poll(() => {
      const lines = cloudOf(world).lines.map((line) => pattern.exec(line)?.[1]).filter(Boolean);
      code = lines.at(-1) ?? '';
      return code;
    })
    .not.toBe('');
  return code;
}

interface LastChallenge {
  id: string;
  type: string;
  solution: { sliderFraction: number };
}

// Solves the open slider challenge the way a hand would: press on the knob, move in steps
// (a little up and down), release over the gap.
export async function solveSlider(page: Page, world: World): Promise<void> {
  await expect(page.locator('.captcha__background')).toBeVisible();
  const challenge = await cloudGet<LastChallenge>(world, '/__test/captcha/last');
  expect(challenge.type).toBe('SLIDER');
  const picture = (await page.locator('.captcha__background').boundingBox())!;
  const knob = (await page.locator('.captcha__knob').boundingBox())!;
  const distance = challenge.solution.sliderFraction * picture.width;
  const x = knob.x + knob.width / 2;
  const y = knob.y + knob.height / 2;
  await page.mouse.move(x, y);
  await page.mouse.down();
  for (let step = 1; step <= 12; step++) await page.mouse.move(x + (distance * step) / 12, y + (step % 3) - 1);
  await page.mouse.up();
}

// A stand-in main application at a path on drive C ("/"-separated); it notes every start
// in a record of its own.
export async function placeApp(world: World, windowsPath: string): Promise<() => Promise<string[][]>> {
  const file = world.onDriveC(...windowsPath.split('/'));
  const record = path.join(world.root, `${windowsPath.replace(/[/\\]/g, '_')}.starts.jsonl`);
  await mkdir(path.dirname(file), { recursive: true });
  await copyFile(FAKE_INSTALLER, file);
  await chmod(file, 0o755);
  await writeFile(`${file}.json`, JSON.stringify({ record: hostPathForPrograms(record) }));
  return async () => {
    try {
      return (await readFile(record, 'utf8'))
        .split('\n')
        .filter(Boolean)
        .map((line) => (JSON.parse(line) as { args: string[] }).args);
    } catch {
      return [];
    }
  };
}

// Opens the account pages straight away, with the event stream and the UI language settled.
export async function openLogin(page: Page, world: World): Promise<void> {
  const events = page.waitForResponse((r) => r.url().endsWith('/events'));
  const language = page.waitForResponse((r) => r.url().endsWith('/invoke/get_language'));
  await page.goto(`${world.base}/#/login`);
  await Promise.all([events, language]);
  await expect(page.locator('[data-page="login"]')).toBeVisible();
}

export const toast = (page: Page, text: string) => page.locator('.ant-message-notice').filter({ hasText: text });

export const field = (page: Page, label: string) => page.getByLabel(label, { exact: true });

export async function storedLogin(page: Page): Promise<{ account: string; token: string } | null> {
  const text = await page.evaluate(() => localStorage.getItem('userInfo'));
  return text === null ? null : (JSON.parse(text) as { account: string; token: string });
}
