import { isHarness } from '../shell/bridge';

// The cloud service's address is a build setting: VITE_CLOUD_BASE when the app is built,
// else the demo cloud on its default port (tools/demo-cloud). In the test harness the
// harness's --cloud-base, published at /harness-config.json, takes precedence.
export const BUILD_CLOUD_BASE: string = import.meta.env.VITE_CLOUD_BASE || 'http://127.0.0.1:8787';

let cloudBase: Promise<string> | null = null;

async function harnessCloudBase(): Promise<string | null> {
  try {
    const response = await fetch('/harness-config.json');
    if (!response.ok) return null;
    const config = (await response.json()) as { cloudBase?: unknown };
    return typeof config.cloudBase === 'string' && config.cloudBase !== '' ? config.cloudBase : null;
  } catch {
    return null;
  }
}

// The base address every cloud request starts from; worked out once per page.
export function getCloudBase(): Promise<string> {
  cloudBase ??= (async () => (isHarness() ? ((await harnessCloudBase()) ?? BUILD_CLOUD_BASE) : BUILD_CLOUD_BASE))();
  return cloudBase;
}

// Tests only: use this base from now on (null: work it out again).
export function setCloudBaseForTests(base: string | null): void {
  cloudBase = base === null ? null : Promise.resolve(base);
}

// Base and path joined by exactly one slash, whichever of them brings one.
export function joinUrl(base: string, path: string): string {
  return `${base.replace(/\/+$/, '')}/${path.replace(/^\/+/, '')}`;
}
