import { randomBytes } from 'node:crypto';
import { existsSync } from 'node:fs';
import { mkdir, mkdtemp, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { test as base, expect, type Page } from '@playwright/test';
import { startWithBase, type Started } from './processes';

export const REPO = fileURLToPath(new URL('../../..', import.meta.url));
// VELK_E2E_HARNESS=windows: the Windows build's harness under wine64 (support/windows.ts).
export const HARNESS =
  process.env.VELK_HARNESS ??
  (process.env.VELK_E2E_HARNESS === 'windows'
    ? path.join(REPO, 'build-windows', 'src', 'app', 'velk-harness.exe')
    : path.join(REPO, 'build', 'src', 'app', 'velk-harness'));
const DEMO_CLOUD = path.join(REPO, 'tools', 'demo-cloud', 'server.mjs');
export const PACKAGE_SIZE = 64 * 1024 + 17;

export interface DemoCloud extends Started {
  // The folder served under /packages/; it holds velk-lab.zip (PACKAGE_SIZE random bytes).
  packages: string;
  get<T>(pathAndQuery: string): Promise<T>;
  post<T>(pathAndQuery: string, body: unknown, headers?: Record<string, string>): Promise<T>;
}

export interface Harness extends Started {
  invoke<T>(command: string, args?: Record<string, unknown>): Promise<T>;
}

const INSTALL_JSON = {
  version: 'e2e',
  softwares: [
    { id: 221, name: 'Lab', version: '1.0.0', package: 'packages/lab.exe', logo: 'logos/lab.png', introduce: { en: 'Laboratory', zh: '技工所' } },
    { id: 301, name: 'Scan', version: '2.0.0', package: 'packages/scan.exe', logo: 'logos/scan.png', introduce: { en: 'Scanning', zh: '扫描' } },
  ],
};

async function demoCloud(packages: string): Promise<DemoCloud> {
  const started = await startWithBase(
    process.execPath,
    [DEMO_CLOUD, '--port', '0', '--captcha-types', 'SLIDER', '--code-interval', '0', '--packages', packages],
    process.env,
  );
  const call = async <T>(method: string, pathAndQuery: string, body?: unknown, headers: Record<string, string> = {}) => {
    const response = await fetch(started.base + pathAndQuery, {
      method,
      headers: body === undefined ? headers : { 'Content-Type': 'application/json', ...headers },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    return (await response.json()) as T;
  };
  return {
    ...started,
    packages,
    get: (p) => call('GET', p),
    post: (p, body, headers) => call('POST', p, body, headers),
  };
}

// One core per test: a fresh Wine prefix, settings folder and work folder (offline mode,
// English system language), with the page's cloud at the demo cloud.
async function harness(cloudBase: string): Promise<{ harness: Harness; cleanup: () => Promise<void> }> {
  const root = await mkdtemp(path.join(tmpdir(), 'velk-e2e-'));
  const work = path.join(root, 'work');
  await mkdir(path.join(root, 'prefix', 'drive_c'), { recursive: true });
  await mkdir(path.join(root, 'config'), { recursive: true });
  await mkdir(work, { recursive: true });
  await writeFile(path.join(work, 'install.json'), JSON.stringify(INSTALL_JSON));
  await writeFile(path.join(work, 'Setup.exe'), '');
  const env: NodeJS.ProcessEnv = {
    ...process.env,
    WINEPREFIX: path.join(root, 'prefix'),
    XDG_CONFIG_HOME: path.join(root, 'config'),
    LANGUAGE: 'en_US',
    LANG: 'en_US.UTF-8',
    LC_ALL: 'en_US.UTF-8',
  };
  const started = await startWithBase(
    HARNESS,
    ['--port', '0', '--exe-path', path.join(work, 'Setup.exe'), '--cloud-base', cloudBase],
    env,
  );
  const invoke = async <T>(command: string, args: Record<string, unknown> = {}) => {
    const response = await fetch(`${started.base}/invoke/${command}`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify(args),
    });
    const value = (await response.json()) as T;
    if (!response.ok) throw new Error(`${command}: ${JSON.stringify(value)}`);
    return value;
  };
  return {
    harness: { ...started, invoke },
    cleanup: async () => {
      await started.stop();
      await rm(root, { recursive: true, force: true });
    },
  };
}

export const test = base.extend<{ harness: Harness; app: Page }, { cloud: DemoCloud }>({
  cloud: [
    async ({}, use) => {
      const packages = await mkdtemp(path.join(tmpdir(), 'velk-e2e-packages-'));
      await writeFile(path.join(packages, 'velk-lab.zip'), randomBytes(PACKAGE_SIZE));
      const started = await demoCloud(packages);
      await use(started);
      await started.stop();
      await rm(packages, { recursive: true, force: true });
    },
    { scope: 'worker' },
  ],
  harness: async ({ cloud }, use) => {
    test.skip(!existsSync(HARNESS), `the harness is not built (${path.relative(REPO, HARNESS)})`);
    const { harness: started, cleanup } = await harness(cloud.base);
    await use(started);
    await cleanup();
  },
  // The app in the harness, with its event stream connected and its UI language settled.
  app: async ({ page, harness }, use) => {
    const events = page.waitForResponse((r) => r.url().endsWith('/events'));
    const language = page.waitForResponse((r) => r.url().endsWith('/invoke/get_language'));
    await page.goto(harness.base + '/');
    await Promise.all([events, language]);
    await expect(page.locator('.title-bar')).toBeVisible();
    await use(page);
  },
});

export { expect };
