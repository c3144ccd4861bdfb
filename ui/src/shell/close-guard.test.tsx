import { act, render, screen } from '@testing-library/react';
import { App as AntApp } from 'antd';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setUiLanguage } from '../i18n';
import { closeWindow, invoke } from './bridge';
import { closeThroughGuard, setCloseGuard } from './close-guard';
import { FeedbackHost } from './feedback';

vi.mock('./bridge', () => ({ invoke: vi.fn(), closeWindow: vi.fn(async () => undefined) }));

function coreAnswers(session: (() => Promise<unknown>) | { state: string }) {
  vi.mocked(invoke).mockImplementation(async (command: string) => {
    if (command !== 'get_install_session') throw new Error(`unexpected command ${command}`);
    return typeof session === 'function' ? session() : { ...session, items: [], error: null };
  });
}

beforeEach(async () => {
  await setUiLanguage('en');
  render(
    <AntApp>
      <FeedbackHost />
    </AntApp>,
  );
});
afterEach(() => {
  setCloseGuard(null);
  vi.clearAllMocks();
  document.body.innerHTML = '';
});

describe('closing through the guard', () => {
  it("asks the page's guard and not the core while a page holds the slot", async () => {
    coreAnswers({ state: 'running' });
    const guard = vi.fn(async () => false);
    setCloseGuard(guard);
    await closeThroughGuard();
    expect(guard).toHaveBeenCalledTimes(1);
    expect(closeWindow).not.toHaveBeenCalled();
    guard.mockResolvedValueOnce(true);
    await closeThroughGuard();
    expect(closeWindow).toHaveBeenCalledTimes(1);
    expect(invoke).not.toHaveBeenCalled();
  });

  it.each([
    ['no session has run', () => Promise.resolve({ state: 'idle', items: [], error: null })],
    ['the session is done', () => Promise.resolve({ state: 'done', items: [], error: null })],
    ['the session failed', () => Promise.resolve({ state: 'failed', items: [], error: 'x' })],
    ['the core cannot answer', () => Promise.reject('command get_install_session not found')],
  ])('with an empty slot closes at once when %s', async (_, session) => {
    coreAnswers(session);
    await closeThroughGuard();
    expect(closeWindow).toHaveBeenCalledTimes(1);
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  it.each([
    ['Cancel', 0],
    ['Confirm', 1],
  ])('with an empty slot asks while the core runs a session; %s closes %i times', async (button, closes) => {
    coreAnswers({ state: 'running' });
    const closing = closeThroughGuard();
    const dialog = await screen.findByRole('dialog');
    expect(dialog.textContent).toContain('Installation is in progress. Are you sure you want to exit?');
    expect(closeWindow).not.toHaveBeenCalled();
    await act(async () => screen.getByRole('button', { name: button }).click());
    await closing;
    expect(closeWindow).toHaveBeenCalledTimes(closes);
  });
});
