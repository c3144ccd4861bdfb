// A complete little world for install runs: a Wine prefix, a work folder with install.json
// and fake installers, optionally a demo cloud with its own catalogue and ZIP packages, and
// the harness started over it. Every world lives in its own temporary folder.
//
// The programs come from build/ (scripts/build.sh); VELK_HARNESS names another harness,
// and the fake installer is then taken from the same build folder unless
// VELK_FAKE_INSTALLER names one. VELK_UI_DIR serves a web app built elsewhere than ui/dist.
// With VELK_E2E_HARNESS=windows the harness and the fake installer are the Windows build's,
// under wine64 in its shared prefix (support/windows.ts); every path they are given is then
// in Windows form.
import { execFile } from 'node:child_process';
import { existsSync } from 'node:fs';
import { chmod, copyFile, mkdir, mkdtemp, readdir, readFile, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { promisify } from 'node:util';
import { test as base, expect, type Page, type TestInfo } from '@playwright/test';
import { HARNESS, REPO } from './fixtures';
import { startWithBase, type Started } from './processes';
import { clearWindowsWorld, runWindows, WINDOWS, WINDOWS_PREFIX, WINE_RUN, windowsPath } from './windows';

const run = promisify(execFile);

export const FAKE_INSTALLER =
  process.env.VELK_FAKE_INSTALLER ??
  path.join(path.dirname(path.dirname(path.dirname(HARNESS))), 'tools', 'fake-installer', WINDOWS ? 'fake-installer.exe' : 'fake-installer');
const DEMO_CLOUD = path.join(REPO, 'tools', 'demo-cloud', 'server.mjs');
// The built web app the harness serves; by default its own choice (the tree's ui/dist).
const UI_DIR = process.env.VELK_UI_DIR;

// Where the products of the tests keep their registry key (the core's product table).
export const REGISTRY_KEYS: Record<number, { root: string; key: string }> = {
  221: { root: 'HKEY_LOCAL_MACHINE', key: 'Software\\VELK\\Taborin2025' },
  191: { root: 'HKEY_LOCAL_MACHINE', key: 'Software\\VELK\\QUENBY' },
  61: { root: 'HKEY_CURRENT_USER', key: 'SOFTWARE\\VELK\\QUINCE' },
  3: { root: 'HKEY_CURRENT_USER', key: 'SOFTWARE\\VELK\\SPRUCE' },
  9: { root: 'HKEY_LOCAL_MACHINE', key: 'SOFTWARE\\VELK\\Larchsight' },
};

// How a fake installer behaves: it sleeps, marks its product installed (Path = the /DIR=
// folder, App = app) unless told not to, and exits with the code.
export interface FakeInstaller {
  productId: number;
  delayMs?: number;
  exitCode?: number;
  app?: string;
  writesRegistry?: boolean;
}

export interface OfflineSoftware {
  id: number;
  name: string;
  version: string;
  package: string;
  logo: string;
  introduce?: Record<string, string>;
}

export interface InstallJson {
  version?: string;
  softwares: OfflineSoftware[];
}

export interface CatalogueEntry {
  id: number;
  name: { en: string; zh: string };
  smallIntroduce: { en: string; zh: string };
  versionName: string;
  package: string;
  isMust?: boolean;
  companions?: number[];
}

export interface WorldOptions {
  // The installer's own file name (online mode when it carries "@p...").
  exeName?: string;
  // install.json beside the installer (given the demo cloud's address, when there is one);
  // none when absent.
  installJson?: InstallJson | ((cloudBase: string) => InstallJson);
  // Fake installers in the work folder, by their path there.
  packages?: Record<string, FakeInstaller>;
  // A demo cloud with this catalogue; its packages are ZIP archives holding a fake installer.
  catalogue?: CatalogueEntry[];
  zipPackages?: Record<string, FakeInstaller>;
  // Packages of the demo cloud holding a real Windows installer as setup.exe (a host path,
  // such as one of build/demo/programs): they run under real Wine in the world's prefix.
  windowsZipPackages?: Record<string, string>;
  // Environment of the harness over the world's defaults (undefined removes a variable).
  env?: Record<string, string | undefined>;
  // Products that count as installed before the run starts.
  installed?: number[];
  // Stand-in applications on drive C (paths below it, "/"-separated) that record their start.
  apps?: string[];
}

export interface World {
  base: string;
  harness: Started;
  cloud: Started | null;
  root: string;
  work: string;
  prefix: string;
  invoke<T>(command: string, args?: Record<string, unknown>): Promise<T>;
  // The argument lists each product's fake installer was started with, by product id.
  installerCalls(): Promise<Map<number, string[][]>>;
  // The argument lists the stand-in applications were started with.
  appStarts(): Promise<string[][]>;
  // Host path of a Windows path on drive C.
  onDriveC(...parts: string[]): string;
  stop(): Promise<void>;
}

// A square badge with the product's initials, standing in for its logo file.
function logoSvg(name: string): string {
  const initials = name.replace(/^VELK\s*/i, '').slice(0, 2).toUpperCase().replace(/[<&>]/g, '');
  return `<svg xmlns="http://www.w3.org/2000/svg" width="160" height="160" viewBox="0 0 160 160"><rect x="8" y="8" width="144" height="144" rx="32" fill="#0636F9"/><text x="80" y="100" font-family="sans-serif" font-size="56" font-weight="bold" fill="#fff" text-anchor="middle">${initials}</text></svg>`;
}

// A host path as the harness and the installers name it.
export function hostPathForPrograms(hostPath: string): string {
  return WINDOWS ? windowsPath(hostPath) : hostPath;
}

function fakeConfig(root: string, installer: FakeInstaller) {
  const key = installer.writesRegistry === false ? undefined : REGISTRY_KEYS[installer.productId];
  return {
    ...(key ? { registry: { ...key, values: { Path: '{DIR}', App: installer.app ?? 'app.exe', Version: '1.0' } } } : {}),
    delay_ms: installer.delayMs ?? 0,
    exit_code: installer.exitCode ?? 0,
    record: hostPathForPrograms(path.join(root, `calls-${installer.productId}.jsonl`)),
  };
}

async function placeFakeInstaller(root: string, file: string, installer: FakeInstaller): Promise<void> {
  await mkdir(path.dirname(file), { recursive: true });
  await copyFile(FAKE_INSTALLER, file);
  await chmod(file, 0o755);
  await writeFile(`${file}.json`, JSON.stringify(fakeConfig(root, installer)));
}

export function toolsBuilt(): boolean {
  return existsSync(HARNESS) && existsSync(FAKE_INSTALLER);
}

export async function startWorld(options: WorldOptions): Promise<World> {
  const root = await mkdtemp(path.join(tmpdir(), 'velk-install-'));
  const work = path.join(root, 'work');
  const prefix = WINDOWS ? WINDOWS_PREFIX : path.join(root, 'prefix');
  if (WINDOWS) await clearWindowsWorld();
  else await mkdir(path.join(prefix, 'drive_c'), { recursive: true });
  await mkdir(path.join(root, 'config'), { recursive: true });
  await mkdir(work, { recursive: true });
  const env: NodeJS.ProcessEnv = {
    ...process.env,
    WINEPREFIX: prefix,
    XDG_CONFIG_HOME: path.join(root, 'config'),
    LANGUAGE: 'en_US',
    LANG: 'en_US.UTF-8',
    LC_ALL: 'en_US.UTF-8',
    // No Mono or Gecko set-up when Wine makes the prefix.
    WINEDLLOVERRIDES: 'mscoree,mshtml=',
  };
  for (const [name, value] of Object.entries(options.env ?? {})) {
    if (value === undefined) delete env[name];
    else env[name] = value;
  }

  for (const [file, installer] of Object.entries(options.packages ?? {})) await placeFakeInstaller(root, path.join(work, file), installer);

  // Products installed before the run: the fake installer run once by hand writes the key.
  for (const id of options.installed ?? []) {
    const config = path.join(root, `preinstalled-${id}.json`);
    await writeFile(config, JSON.stringify({ ...fakeConfig(root, { productId: id }), record: hostPathForPrograms(path.join(root, 'preinstalled.jsonl')) }));
    const args = [`--fake-config=${hostPathForPrograms(config)}`, '/DIR=C:\\Preinstalled'];
    if (WINDOWS) await runWindows(FAKE_INSTALLER, args, env);
    else await run(FAKE_INSTALLER, args, { env });
  }

  const appRecord = path.join(root, 'app-starts.jsonl');
  for (const app of options.apps ?? []) {
    const file = path.join(prefix, 'drive_c', ...app.split('/'));
    await mkdir(path.dirname(file), { recursive: true });
    await copyFile(FAKE_INSTALLER, file);
    await chmod(file, 0o755);
    await writeFile(`${file}.json`, JSON.stringify({ record: hostPathForPrograms(appRecord) }));
  }

  let cloud: Started | null = null;
  if (options.catalogue) {
    const packages = path.join(root, 'cloud-packages');
    await mkdir(packages, { recursive: true });
    for (const [name, installer] of Object.entries(options.zipPackages ?? {})) {
      // The archive holds the installer and its configuration beside it; extraction keeps
      // the executable mode that zip records.
      const staging = path.join(root, 'zip-staging', name);
      await placeFakeInstaller(root, path.join(staging, 'setup.exe'), installer);
      await run('zip', ['-q', '-X', path.join(packages, name), 'setup.exe', 'setup.exe.json'], { cwd: staging });
    }
    for (const [name, installer] of Object.entries(options.windowsZipPackages ?? {})) {
      const staging = path.join(root, 'zip-staging', name);
      await mkdir(staging, { recursive: true });
      await copyFile(installer, path.join(staging, 'setup.exe'));
      await run('zip', ['-q', '-X', path.join(packages, name), 'setup.exe'], { cwd: staging });
    }
    const catalogue = path.join(root, 'catalogue.json');
    await writeFile(catalogue, JSON.stringify(options.catalogue));
    cloud = await startWithBase(process.execPath, [DEMO_CLOUD, '--port', '0', '--catalogue', catalogue, '--packages', packages], process.env);
  }

  if (options.installJson) {
    const installJson = typeof options.installJson === 'function' ? options.installJson(cloud?.base ?? '') : options.installJson;
    await writeFile(path.join(work, 'install.json'), JSON.stringify(installJson));
    for (const software of installJson.softwares) {
      const logo = path.join(work, software.logo);
      await mkdir(path.dirname(logo), { recursive: true });
      await writeFile(logo, logoSvg(software.name));
    }
  }
  const exe = path.join(work, options.exeName ?? 'Setup.exe');
  await writeFile(exe, '');
  const args = ['--port', '0', '--exe-path', hostPathForPrograms(exe)];
  if (cloud) args.push('--cloud-base', cloud.base);
  if (UI_DIR) args.push('--ui-dir', hostPathForPrograms(UI_DIR));
  let harness: Started;
  try {
    // Under Wine the first start in a fresh prefix makes it (about 12 s, more on a busy machine).
    harness = WINDOWS ? await startWithBase(WINE_RUN, [HARNESS, ...args], env, 90_000) : await startWithBase(HARNESS, args, env);
  } catch (error) {
    await cloud?.stop();
    throw error;
  }

  const installerIds = new Set([...Object.values(options.packages ?? {}), ...Object.values(options.zipPackages ?? {})].map((i) => i.productId));
  return {
    base: harness.base,
    harness,
    cloud,
    root,
    work,
    prefix,
    async invoke<T>(command: string, args: Record<string, unknown> = {}) {
      const response = await fetch(`${harness.base}/invoke/${command}`, {
        method: 'POST',
        headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify(args),
      });
      const value = (await response.json()) as T;
      if (!response.ok) throw new Error(`${command}: ${JSON.stringify(value)}`);
      return value;
    },
    async installerCalls() {
      const calls = new Map<number, string[][]>();
      for (const id of installerIds) {
        let text: string;
        try {
          text = await readFile(path.join(root, `calls-${id}.jsonl`), 'utf8');
        } catch {
          continue;
        }
        calls.set(
          id,
          text
            .split('\n')
            .filter(Boolean)
            .map((line) => (JSON.parse(line) as { args: string[] }).args),
        );
      }
      return calls;
    },
    async appStarts() {
      try {
        const text = await readFile(appRecord, 'utf8');
        return text
          .split('\n')
          .filter(Boolean)
          .map((line) => (JSON.parse(line) as { args: string[] }).args);
      } catch {
        return [];
      }
    },
    onDriveC: (...parts) => path.join(prefix, 'drive_c', ...parts),
    async stop() {
      await harness.stop();
      await cloud?.stop();
      // An installer still running when the window closed may write into the prefix for a
      // moment longer.
      await rm(root, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
    },
  };
}

// What the harness printed and the core's log, kept as files with a failed test (the report
// shortens a text given inline): the installers' own output goes nowhere, a crash of the
// harness under Wine shows only here, and the next world clears the log of a shared prefix.
async function attachDiagnostics(world: World, testInfo: TestInfo): Promise<void> {
  const output = testInfo.outputPath('harness-output.txt');
  await writeFile(output, world.harness.lines.join('\n'));
  await testInfo.attach('harness output', { path: output, contentType: 'text/plain' });
  const users = path.join(world.prefix, 'drive_c', 'users');
  for (const user of await readdir(users).catch(() => [] as string[])) {
    const log = path.join(users, user, 'AppData', 'Roaming', 'VELKLumora', 'log', 'app.log');
    if (existsSync(log)) await testInfo.attach('core log', { path: log, contentType: 'text/plain' });
  }
}

// Worlds started by a test end with it.
export const test = base.extend<{ startWorld: (options: WorldOptions) => Promise<World> }>({
  startWorld: async ({}, use, testInfo) => {
    test.skip(!toolsBuilt(), `the harness or the fake installer is not built (${path.relative(REPO, HARNESS)})`);
    const worlds: World[] = [];
    await use(async (options) => {
      const world = await startWorld(options);
      worlds.push(world);
      return world;
    });
    for (const world of worlds) {
      if (testInfo.status !== testInfo.expectedStatus) await attachDiagnostics(world, testInfo);
      await world.stop();
    }
  },
});

// Opens the app with its event stream connected and its UI language settled.
export async function openApp(page: Page, world: World): Promise<void> {
  const events = page.waitForResponse((r) => r.url().endsWith('/events'));
  const language = page.waitForResponse((r) => r.url().endsWith('/invoke/get_language'));
  await page.goto(world.base + '/');
  await Promise.all([events, language]);
  await expect(page.locator('.title-bar')).toBeVisible();
}

// Screenshots of the pages, kept with the run's results (never committed).
export function screenshotPath(name: string): string {
  return path.join(REPO, 'test-results', 'screenshots', `${name}.png`);
}

export { expect };
