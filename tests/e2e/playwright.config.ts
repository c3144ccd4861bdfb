import { execSync } from 'node:child_process';
import { defineConfig } from '@playwright/test';

// Debian's Chromium; Playwright's own browser downloads are not used.
function chromiumPath(): string {
  if (process.env.CHROMIUM_PATH) return process.env.CHROMIUM_PATH;
  return execSync('command -v chromium || command -v chromium-browser', { shell: '/bin/sh' }).toString().trim();
}

// The Windows harness (VELK_E2E_HARNESS=windows) and every installer it starts are Windows
// programs under Wine, each start taking seconds on a busy machine.
const windows = process.env.VELK_E2E_HARNESS === 'windows';

export default defineConfig({
  testDir: './specs',
  // The machine is small and each test starts its own core; one at a time keeps it steady.
  workers: 1,
  fullyParallel: false,
  timeout: windows ? 180_000 : 30_000,
  expect: { timeout: windows ? 20_000 : 5_000 },
  reporter: process.env.CI ? [['list']] : [['list']],
  outputDir: '../../test-results/e2e',
  use: {
    viewport: { width: 1240, height: 800 },
    trace: 'off',
    screenshot: 'only-on-failure',
    launchOptions: {
      executablePath: chromiumPath(),
      args: [
        '--headless',
        '--no-sandbox',
        '--disable-gpu',
        '--disable-quic',
        '--no-first-run',
        '--disable-background-networking',
        '--disable-component-update',
        '--disable-sync',
      ],
    },
  },
});
