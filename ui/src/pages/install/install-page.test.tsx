import { act, render, screen } from '@testing-library/react';
import { App as AntApp } from 'antd';
import { MemoryRouter } from 'react-router-dom';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setUiLanguage } from '../../i18n';
import { closeWindow, invoke } from '../../shell/bridge';
import { getCloseGuard } from '../../shell/close-guard';
import type { InstallItem } from '../../shell/commands';
import { FeedbackHost } from '../../shell/feedback';
import { InstallPage } from './install-page';

// The core, seen through the bridge: commands answer from `answers`, events are fired by
// the test.
const handlers = new Map<string, (payload: unknown) => void>();
vi.mock('../../shell/bridge', () => ({
  invoke: vi.fn(),
  listen: vi.fn((event: string, handler: (payload: unknown) => void) => {
    handlers.set(event, handler);
    return () => handlers.delete(event);
  }),
  closeWindow: vi.fn(async () => undefined),
}));

const fire = (event: string, payload: unknown) => act(() => handlers.get(event)!(payload));
const item = (id: number, name: string, state: Partial<InstallItem> = {}): InstallItem => ({
  id,
  name,
  logo: '',
  tips: 'BACKEND.WAIT_INSTALL',
  progress: null,
  isOk: false,
  running: false,
  ...state,
});

async function renderPage(online: boolean) {
  vi.mocked(invoke).mockImplementation(async (command: string) => {
    if (command === 'is_online') return online;
    if (command === 'get_install_items') return [];
    throw new Error(`unexpected command ${command}`);
  });
  const view = render(
    <AntApp>
      <FeedbackHost />
      <MemoryRouter>
        <InstallPage />
      </MemoryRouter>
    </AntApp>,
  );
  await act(async () => undefined);
  return view;
}

beforeEach(async () => {
  sessionStorage.clear();
  await setUiLanguage('en');
});
afterEach(() => {
  handlers.clear();
  vi.clearAllMocks();
  document.body.innerHTML = '';
});

describe('install page', () => {
  it('stores the identity of the first list with items and never overwrites it', async () => {
    await renderPage(false);
    fire('install_item_update', []);
    expect(sessionStorage.getItem('identity')).toBeNull();
    fire('install_item_update', [item(3, 'Spruce', { running: true }), item(221, 'Lab')]);
    expect(sessionStorage.getItem('identity')).toBe('1');
    fire('install_item_update', [item(191, 'Clinic', { running: true })]);
    expect(sessionStorage.getItem('identity')).toBe('1');
    expect(screen.getByRole('heading').textContent).toBe('Installing Clinic. Please do not remove the USB drive');
  });

  it('reports an install error with the running name and the translated code, then closes without asking', async () => {
    await renderPage(true);
    fire('install_item_update', [
      item(221, 'Lab', { isOk: true, tips: 'BACKEND.INSTALL_SUCCESS' }),
      item(61, 'Quince', { running: true, tips: 'BACKEND.DOWNLOADING', progress: 37 }),
    ]);
    fire('install_error', 'BACKEND.NETWORK_ERROR');
    expect(await screen.findByText('Install Quince failed, error code: Network error')).toBeTruthy();
    expect(getCloseGuard()).not.toBeNull();
    await act(async () => screen.getByRole('button', { name: 'Confirm' }).click());
    expect(closeWindow).toHaveBeenCalledTimes(1);
  });

  it('lets the window close at once when done and clears the guard when left', async () => {
    const view = await renderPage(true);
    fire('install_item_update', [item(3, 'Spruce', { isOk: true })]);
    expect(screen.getByRole('heading').textContent).toBe('Installation complete');
    expect(screen.getByRole('button', { name: 'Finish' })).toBeTruthy();
    await expect(getCloseGuard()!()).resolves.toBe(true);
    view.unmount();
    expect(getCloseGuard()).toBeNull();
  });
});
