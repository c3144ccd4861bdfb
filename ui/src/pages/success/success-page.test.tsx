import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { App as AntApp } from 'antd';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { setUiLanguage } from '../../i18n';
import { closeWindow, invoke } from '../../shell/bridge';
import { FeedbackHost } from '../../shell/feedback';
import { installMatchMedia } from '../../test/match-media';
import { SuccessPage } from './success-page';

vi.mock('../../shell/bridge', () => ({
  invoke: vi.fn(),
  listen: vi.fn(() => () => undefined),
  closeWindow: vi.fn(async () => undefined),
}));

let core: Record<string, (args: Record<string, unknown>) => unknown>;

beforeAll(installMatchMedia);

beforeEach(async () => {
  await setUiLanguage('en');
  sessionStorage.clear();
  localStorage.clear();
  core = { get_software_install_info: () => [{ id: 301 }, { id: 221 }], start_software: () => null };
  vi.mocked(invoke).mockImplementation(async (command: string, args: Record<string, unknown> = {}) => {
    const answer = core[command];
    if (!answer) throw new Error(`unexpected command ${command}`);
    return answer(args);
  });
});

afterEach(() => {
  cleanup();
  vi.clearAllMocks();
  document.body.innerHTML = '';
});

async function renderPage() {
  render(
    <AntApp>
      <FeedbackHost />
      <SuccessPage />
    </AntApp>,
  );
  await act(async () => undefined);
}

const startCalls = () =>
  vi
    .mocked(invoke)
    .mock.calls.filter(([command]) => command === 'start_software')
    .map(([, args]) => args);

describe('finish page', () => {
  it('asks with the UI language and shows the tick and the title', async () => {
    await setUiLanguage('zh');
    await renderPage();
    expect(invoke).toHaveBeenCalledWith('get_software_install_info', { language: 'zh' });
    expect(screen.getByRole('heading').textContent).toBe('恭喜您，安装成功');
    expect(document.querySelector('.success-page__tick')).not.toBeNull();
    expect(screen.getByRole('button', { name: '立即体验' })).toBeTruthy();
  });

  it.each([
    ['nothing stored', null, null, { identity: -1, token: '' }],
    ['a clinic and a login', '2', JSON.stringify({ account: 'a', token: 'tok en' }), { identity: 2, token: 'tok en' }],
    ['a damaged login', '1', '{"account":', { identity: 1, token: '' }],
  ])('with %s it starts with the stored identity and token, then closes', async (_case, identity, userInfo, sent) => {
    if (identity !== null) sessionStorage.setItem('identity', identity);
    if (userInfo !== null) localStorage.setItem('userInfo', userInfo);
    await renderPage();
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Start Using Now' })));
    expect(startCalls()).toEqual([sent]);
    expect(closeWindow).toHaveBeenCalledTimes(1);
  });

  it('a failed start shows the translated reason and stays', async () => {
    core.start_software = () => Promise.reject('BACKEND.MISSING_REGISTRY');
    await renderPage();
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Start Using Now' })));
    expect(await screen.findByText('Software startup failed: Missing registry')).toBeTruthy();
    expect(closeWindow).not.toHaveBeenCalled();
    core.start_software = () => Promise.reject('No such file or directory (os error 2)');
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Start Using Now' })));
    expect(
      await screen.findByText(
        'Software startup failed: A file that is needed was not found. Please install the software again.',
      ),
    ).toBeTruthy();
  });

  it('starts the application once, however often Start is clicked while it starts', async () => {
    let started!: () => void;
    let calls = 0;
    core.start_software = () => {
      calls += 1;
      return new Promise<void>((resolve) => (started = resolve));
    };
    await renderPage();
    const start = screen.getByRole('button', { name: 'Start Using Now' });
    await act(async () => fireEvent.click(start));
    await act(async () => fireEvent.click(start));
    expect(start.getAttribute('aria-busy')).toBe('true');
    await act(async () => started());
    await act(async () => fireEvent.click(start));
    expect(calls).toBe(1);
    expect(closeWindow).toHaveBeenCalledTimes(1);
  });

  it.each([
    ['no main application', () => [{ id: 301 }]],
    ['a failed list', () => Promise.reject('Work path not found')],
  ])('with %s it offers Finish, which closes', async (_case, list) => {
    core.get_software_install_info = list;
    await renderPage();
    expect(screen.queryByRole('button', { name: 'Start Using Now' })).toBeNull();
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Finish' })));
    expect(closeWindow).toHaveBeenCalledTimes(1);
    expect(startCalls()).toEqual([]);
  });

  it('reports a failed list with advice instead of the core text', async () => {
    core.get_software_install_info = () => Promise.reject('Work path not found');
    await renderPage();
    expect(
      await screen.findByText(
        'The installation files were not found. Please start the installer again from its folder.',
      ),
    ).toBeTruthy();
  });
});
