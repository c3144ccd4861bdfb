import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeAll, describe, expect, it } from 'vitest';
import { askingForUiLanguage, setUiLanguage } from '../i18n';
import { installMatchMedia } from '../test/match-media';
import { confirmDialog, errorDialog, toast } from './feedback';
import { KitProvider } from './kit-provider';

beforeAll(installMatchMedia);

afterEach(async () => {
  cleanup();
  await setUiLanguage('en');
});

function mount() {
  render(<KitProvider />);
}

describe('dialogs and toasts', () => {
  it('confirm dialog: translated when it opens, warning sign, true on Confirm and false on Cancel', async () => {
    mount();
    await setUiLanguage('zh');
    let answer = confirmDialog({ title: 'TITLE.ERROR_BOX', content: 'WARN.ERROR_AND_RETRY' });
    expect((await screen.findAllByText('错误')).length).toBeGreaterThan(0);
    expect(screen.getByText('获取数据失败，是否重试？')).toBeTruthy();
    expect(document.querySelector('.warning-icon')).not.toBeNull();
    fireEvent.click(screen.getByText('确认').closest('button')!);
    await expect(answer).resolves.toBe(true);

    await setUiLanguage('en');
    answer = confirmDialog({ title: 'TITLE.WARN_BOX', content: 'WARN.INSTALLATION_IN_PROGRESS' });
    fireEvent.click((await screen.findByText('Cancel')).closest('button')!);
    await expect(answer).resolves.toBe(false);
  });

  it('error dialog resolves once acknowledged; toasts show texts that are not keys unchanged', async () => {
    mount();
    let acknowledged = false;
    const done = errorDialog({ title: 'TITLE.ERROR_BOX', content: 'TIPS.SOFTWARE_NOT_SUPPLY' }).then(() => {
      acknowledged = true;
    });
    expect(await screen.findByText('This version of the software is no longer available.')).toBeTruthy();
    await act(() => Promise.resolve());
    expect(acknowledged).toBe(false);
    fireEvent.click(screen.getByText('Confirm').closest('button')!);
    await done;

    act(() => toast.error('Access is denied. (os error 5)'));
    expect(await screen.findByText('Access is denied. (os error 5)')).toBeTruthy();
    act(() => toast.warning('WARN.NO_CHOOSE_PAHT'));
    expect(await screen.findByText('No installation path selected')).toBeTruthy();
  });

  it('a dialog asked for while the core is still asked for its language opens in that language', async () => {
    mount();
    const answered = askingForUiLanguage();
    const done = errorDialog({ title: 'TITLE.ERROR_BOX', content: 'TIPS.SOFTWARE_NOT_SUPPLY' });
    await act(() => Promise.resolve());
    expect(document.querySelector('.ant-modal-confirm')).toBeNull();
    await setUiLanguage('zh');
    answered();
    expect(await screen.findByText('该版本的软件已经停止提供')).toBeTruthy();
    fireEvent.click(screen.getByText('确认').closest('button')!);
    await done;
  });
});
