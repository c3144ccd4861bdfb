import { act, render, screen } from '@testing-library/react';
import { App as AntApp } from 'antd';
import { MemoryRouter } from 'react-router-dom';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setUiLanguage } from '../../i18n';
import { closeWindow, invoke, listen, listening } from '../../shell/bridge';
import { getCloseGuard } from '../../shell/close-guard';
import type { InstallItem, InstallSession } from '../../shell/commands';
import { FeedbackHost } from '../../shell/feedback';
import { InstallPage } from './install-page';

// The core, seen through the bridge: commands answer from the test, events are fired by
// the test.
const handlers = new Map<string, (payload: unknown) => void>();
vi.mock('../../shell/bridge', () => ({
  invoke: vi.fn(),
  listen: vi.fn((event: string, handler: (payload: unknown) => void) => {
    handlers.set(event, handler);
    return () => handlers.delete(event);
  }),
  listening: vi.fn(async () => undefined),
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
const RUNNING: InstallSession = { state: 'running', items: [], error: null };

function deferred<T>() {
  let resolve!: (value: T) => void;
  const promise = new Promise<T>((done) => (resolve = done));
  return { promise, resolve };
}

// The page over a core in the given mode whose session read answers `session` (a value or a
// promise the test settles).
async function renderPage(online: boolean, session: InstallSession | Promise<InstallSession> = RUNNING) {
  vi.mocked(invoke).mockImplementation(async (command: string) => {
    if (command === 'is_online') return online;
    if (command === 'get_install_session') return session;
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

const rowLabels = () => [...document.querySelectorAll('.progress-row__label')].map((row) => row.textContent);
const sessionReads = () => vi.mocked(invoke).mock.calls.filter(([command]) => command === 'get_install_session');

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

  it('says what happened and what to do on an install error, keeps the core text as details, then closes without asking', async () => {
    await renderPage(true);
    fire('install_item_update', [
      item(221, 'Lab', { isOk: true, tips: 'BACKEND.INSTALL_SUCCESS' }),
      item(61, 'Quince', { running: true, tips: 'BACKEND.INSTALLING' }),
    ]);
    fire('install_error', '安装失败，code: 2');
    const dialog = await screen.findByRole('dialog');
    expect(dialog.textContent).toContain(
      'The installer of Quince ended with code 2. Please run the installation again; if it fails again, restart the computer and try once more.',
    );
    const details = dialog.querySelector('details')!;
    expect(details.open).toBe(false);
    expect(details.querySelector('summary')!.textContent).toBe('Details');
    expect(details.querySelector('code')!.textContent).toBe('安装失败，code: 2');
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

describe('a session the page opens late for', () => {
  it('subscribes first and reads the session only once the subscriptions hear the core', async () => {
    const heard = deferred<void>();
    vi.mocked(listening).mockReturnValueOnce(heard.promise);
    await renderPage(false);
    expect(vi.mocked(listen).mock.calls.map(([event]) => event)).toEqual(['install_item_update', 'install_error']);
    expect(sessionReads()).toHaveLength(0);
    await act(async () => heard.resolve());
    expect(sessionReads()).toHaveLength(1);
  });

  it('shows the done row of a session that ended before the page opened, with the identity and the start button', async () => {
    await renderPage(true, {
      state: 'done',
      items: [item(221, 'Lab', { isOk: true, tips: 'BACKEND.INSTALL_SUCCESS' })],
      error: null,
    });
    expect(screen.getByRole('heading').textContent).toBe('Installation complete');
    expect(screen.getByRole('button', { name: 'Start Using Now' })).toBeTruthy();
    expect(rowLabels()).toEqual(['Lab Installation complete']);
    expect(sessionStorage.getItem('identity')).toBe('1');
  });

  it('shows the error of a session that failed before the page opened, once, even when its event comes too', async () => {
    await renderPage(false, {
      state: 'failed',
      items: [item(221, 'Lab', { running: true, tips: 'BACKEND.INSTALLING' })],
      error: 'No space left on device (os error 28)',
    });
    fire('install_error', 'No space left on device (os error 28)');
    expect(rowLabels()).toEqual(['Lab Installing...']);
    const dialogs = await screen.findAllByRole('dialog');
    expect(dialogs).toHaveLength(1);
    expect(dialogs[0].textContent).toContain(
      'Installing Lab failed. The disk is full. Please free some space or choose another folder.',
    );
    await act(async () => screen.getByRole('button', { name: 'Confirm' }).click());
    expect(closeWindow).toHaveBeenCalledTimes(1);
  });

  it('keeps an update that lands while the read is under way over the older answer', async () => {
    const answer = deferred<InstallSession>();
    await renderPage(false, answer.promise);
    const newer = [item(221, 'Lab', { isOk: true, tips: 'BACKEND.INSTALL_SUCCESS' })];
    fire('install_item_update', newer);
    await act(async () =>
      answer.resolve({
        state: 'running',
        items: [item(221, 'Lab', { running: true, tips: 'BACKEND.PREPARING' })],
        error: null,
      }),
    );
    expect(rowLabels()).toEqual(['Lab Installation complete']);
    expect(screen.getByRole('button', { name: 'Login' })).toBeTruthy();
  });

  it('names the application of a failure that lands while the read is under way', async () => {
    const answer = deferred<InstallSession>();
    await renderPage(true, answer.promise);
    fire('install_error', '安装失败，code: 2');
    await act(async () =>
      answer.resolve({
        state: 'failed',
        items: [item(221, 'Lab', { running: true, tips: 'BACKEND.INSTALLING' })],
        error: '安装失败，code: 2',
      }),
    );
    const dialogs = await screen.findAllByRole('dialog');
    expect(dialogs).toHaveLength(1);
    expect(dialogs[0].textContent).toContain('The installer of Lab ended with code 2.');
    expect(rowLabels()).toEqual(['Lab Installing...']);
  });

  it('takes an update that came before the read as older than the read', async () => {
    const heard = deferred<void>();
    vi.mocked(listening).mockReturnValueOnce(heard.promise);
    await renderPage(false, {
      state: 'running',
      items: [item(221, 'Lab', { running: true, tips: 'BACKEND.INSTALLING' })],
      error: null,
    });
    fire('install_item_update', [item(221, 'Lab', { running: true, tips: 'BACKEND.PREPARING' })]);
    await act(async () => heard.resolve());
    expect(rowLabels()).toEqual(['Lab Installing...']);
  });
});
