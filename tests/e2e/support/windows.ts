// The Windows harness under wine64, chosen with VELK_E2E_HARNESS=windows: velk-harness.exe
// of build-windows/ started through scripts/windows/wine-run.sh, in the one prefix that every
// program of the Windows tree shares (VELK_WINDOWS_WINEPREFIX, else build-windows/wine-prefix).
//
// The Windows build reads the registry through the running wineserver and keeps its settings
// under the prefix's AppData, so the worlds of a run meet in one prefix: each world starts
// with the products' keys, the settings folder, drive C's VELK folder and the core's download
// folder cleared. Its fake installer is fake-installer.exe, which writes its key with the
// registry API.
import { execFile } from 'node:child_process';
import { existsSync, realpathSync } from 'node:fs';
import { readdir, rm } from 'node:fs/promises';
import path from 'node:path';
import { promisify } from 'node:util';
import { REPO } from './fixtures';

const run = promisify(execFile);

export const WINDOWS = process.env.VELK_E2E_HARNESS === 'windows';
export const WINE_RUN = path.join(REPO, 'scripts', 'windows', 'wine-run.sh');
export const WINDOWS_PREFIX = process.env.VELK_WINDOWS_WINEPREFIX ?? path.join(REPO, 'build-windows', 'wine-prefix');

// The Windows form of a host path, as `winepath -w` gives it: below the prefix's drive_c on
// drive C, anywhere else on Z: (the whole host file system). The prefix is made on the first
// Windows program, so drive_c may not exist yet: its path is then compared as it is.
export function windowsPath(hostPath: string): string {
  const absolute = path.resolve(hostPath);
  const driveC = path.join(WINDOWS_PREFIX, 'drive_c');
  const roots = [driveC, existsSync(driveC) ? realpathSync(driveC) : driveC];
  for (const root of roots) {
    const relative = path.relative(root, absolute);
    if (relative === '' || (!relative.startsWith('..') && !path.isAbsolute(relative))) return `C:\\${relative.split(path.sep).join('\\')}`;
  }
  return `Z:${absolute.split(path.sep).join('\\')}`;
}

// Runs a Windows program in the shared prefix.
export function runWindows(program: string, args: string[], env: NodeJS.ProcessEnv = process.env) {
  return run(WINE_RUN, [program, ...args], { env, timeout: 60_000 });
}

// Keys of the products (all below VELK in either root) and what the core kept of an earlier
// world; both reg calls in one Windows process, as each start costs a second or so. The core
// takes a package it finds in C:\Download\VELKLumora as already downloaded, so an earlier
// world's archive would run that world's installer, whose record folder is gone (it then
// fails with its own exit code 120).
export async function clearWindowsWorld(): Promise<void> {
  await runWindows('cmd', ['/c', 'reg delete HKLM\\Software\\VELK /f >nul 2>&1 & reg delete HKCU\\Software\\VELK /f >nul 2>&1 & exit 0']);
  const users = path.join(WINDOWS_PREFIX, 'drive_c', 'users');
  for (const user of await readdir(users).catch(() => [] as string[]))
    await rm(path.join(users, user, 'AppData', 'Roaming', 'VELKLumora'), { recursive: true, force: true });
  await rm(path.join(WINDOWS_PREFIX, 'drive_c', 'VELK'), { recursive: true, force: true });
  await rm(path.join(WINDOWS_PREFIX, 'drive_c', 'Download', 'VELKLumora'), { recursive: true, force: true });
}
