import { act, cleanup, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { setUiLanguage } from '../i18n';
import { TitleBar } from './title-bar';

vi.mock('./bridge', () => ({ invoke: vi.fn(), minimizeWindow: vi.fn(), startDragging: vi.fn(), closeWindow: vi.fn() }));

afterEach(async () => {
  cleanup();
  await setUiLanguage('en');
});

// The buttons are icons: their names are what a screen reader says, in the UI's language.
describe('title bar', () => {
  it.each([
    ['en', ['Switch language', 'Minimize', 'Close']],
    ['zh', ['切换语言', '最小化', '关闭']],
  ])('names its buttons in %s', async (language, names) => {
    render(<TitleBar />);
    await act(() => setUiLanguage(language));
    expect(screen.getAllByRole('button').map((button) => button.getAttribute('aria-label'))).toEqual(names);
  });
});
