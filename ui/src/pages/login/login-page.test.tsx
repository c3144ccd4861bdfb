import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { App as AntApp } from 'antd';
import { use, type ReactNode } from 'react';
import { MemoryRouter, Route, Routes } from 'react-router-dom';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import * as api from '../../cloud/api';
import { requestCaptchaToken } from '../../cloud/captcha/captcha';
import { setUiLanguage } from '../../i18n';
import { invoke } from '../../shell/bridge';
import { FeedbackHost } from '../../shell/feedback';
import { installMatchMedia } from '../../test/match-media';
import { LoginPage } from './login-page';

// The two boundaries: the core (through the bridge) and the cloud (operations and captcha).
vi.mock('../../shell/bridge', () => ({ invoke: vi.fn(), listen: vi.fn(() => () => undefined), closeWindow: vi.fn() }));
vi.mock('../../cloud/api', () => ({
  getAreaCodes: vi.fn(),
  passwordLogin: vi.fn(),
  verifyLogin: vi.fn(),
  sendPhoneVerifyCodeV3: vi.fn(),
  sendEmailVerifyCodeV2: vi.fn(),
  updatePasswordByVerificationCode: vi.fn(),
  register: vi.fn(),
  createLabCompany: vi.fn(),
}));
vi.mock('../../cloud/captcha/captcha', () => ({ requestCaptchaToken: vi.fn() }));

let core: Record<string, () => unknown>;

beforeAll(installMatchMedia);

beforeEach(async () => {
  await setUiLanguage('en');
  localStorage.clear();
  core = { get_cpu_id: () => 'BFEBFBFF000906EA', get_hostname: () => 'Front desk', get_identity: () => 1 };
  vi.mocked(invoke).mockImplementation(async (command: string) => {
    const answer = core[command];
    if (!answer) throw new Error(`unexpected command ${command}`);
    return answer();
  });
  vi.mocked(api.getAreaCodes).mockResolvedValue([{ internationalAreaCode: 86 }, { internationalAreaCode: 1 }]);
  vi.mocked(api.passwordLogin).mockResolvedValue({ accessToken: 'session-token' });
  vi.mocked(api.verifyLogin).mockResolvedValue({ accessToken: 'code-token' });
  vi.mocked(api.register).mockResolvedValue(null);
  vi.mocked(api.createLabCompany).mockResolvedValue(null);
  vi.mocked(api.updatePasswordByVerificationCode).mockResolvedValue(null);
  vi.mocked(api.sendEmailVerifyCodeV2).mockResolvedValue(null);
  vi.mocked(api.sendPhoneVerifyCodeV3).mockResolvedValue(null);
  vi.mocked(requestCaptchaToken).mockResolvedValue('captcha-token');
});

afterEach(() => {
  cleanup();
  vi.clearAllMocks();
  vi.useRealTimers();
  document.body.innerHTML = '';
});

// The finish page as a route whose content is still loading: a navigation to it keeps the
// page before on screen until `until` settles.
function FinishPageOnItsWay({ until }: { until: Promise<void> }) {
  use(until);
  return <p>finish page</p>;
}

async function renderLogin(finishPage: ReactNode = <p>finish page</p>) {
  render(
    <AntApp>
      <FeedbackHost />
      <MemoryRouter initialEntries={['/login']}>
        <Routes>
          <Route path="/login" element={<LoginPage />} />
          <Route path="/success" element={finishPage} />
        </Routes>
      </MemoryRouter>
    </AntApp>,
  );
  await act(async () => undefined);
}

const field = (label: string) => screen.getByLabelText<HTMLInputElement>(label);
const type = (label: string, value: string) => fireEvent.change(field(label), { target: { value } });
const press = (name: string) => act(async () => fireEvent.click(screen.getByRole('button', { name })));
const areaSelect = () => document.querySelector('.area-code-select');
const view = () => document.querySelector('[data-page="login"]')!.getAttribute('data-view');
const sendButton = () => document.querySelector<HTMLButtonElement>('.code-field__send')!;
const toastShown = (text: string) => screen.findByText(text);

describe('password login', () => {
  it('Enter logs in with the trimmed fields, replaces the stored login and opens the finish page', async () => {
    localStorage.setItem('userInfo', JSON.stringify({ account: 'older', token: 'old' }));
    await renderLogin();
    expect(document.activeElement).toBe(field('Account'));
    type('Account', '  demo@velk.test ');
    type('Password', ' demo1234 ');
    await act(async () => fireEvent.keyDown(field('Password'), { key: 'Enter' }));

    expect(api.passwordLogin).toHaveBeenCalledWith(
      'BFEBFBFF000906EA',
      'Front desk',
      'demo@velk.test',
      'demo1234',
      false,
    );
    expect(JSON.parse(localStorage.getItem('userInfo')!)).toEqual({
      account: 'demo@velk.test',
      token: 'session-token',
    });
    expect(await toastShown('Login successful')).toBeTruthy();
    expect(screen.getByText('finish page')).toBeTruthy();
  });

  it('stops at the first empty field, and on a failing core or cloud, with the matching warning', async () => {
    await renderLogin();
    await press('Login');
    expect(await toastShown('No account entered')).toBeTruthy();
    type('Account', '13800138000');
    await press('Login');
    expect(await toastShown('No password entered')).toBeTruthy();
    expect(invoke).not.toHaveBeenCalled();

    type('Password', 'pw');
    core.get_hostname = () => {
      throw 'BACKEND.NETWORK_ERROR';
    };
    await press('Login');
    expect(await toastShown('Network error')).toBeTruthy();
    expect(api.passwordLogin).not.toHaveBeenCalled();

    core.get_hostname = () => 'pc';
    vi.mocked(api.passwordLogin).mockRejectedValueOnce({ code: 564, msg: 'Incorrect password' });
    await press('Login');
    expect(api.passwordLogin).toHaveBeenCalledWith('BFEBFBFF000906EA', 'pc', '13800138000', 'pw', true);
    expect(await toastShown('Incorrect password')).toBeTruthy();
    expect(localStorage.getItem('userInfo')).toBeNull();
    expect(view()).toBe('1');
  });
});

describe('switching views', () => {
  it('keeps account and password, drops the rest, and shows the area code as each view decides', async () => {
    await renderLogin();
    type('Account', '13800138000');
    type('Password', 'secret1');

    // Code login judges the carried-over number at once and preselects the first code.
    await press('Verification code');
    expect(view()).toBe('2');
    expect(field('Account').value).toBe('13800138000');
    await waitFor(() => expect(areaSelect()?.textContent).toBe('+86'));
    type('Verification code', '111111');

    // Registration waits for an edit of the account.
    await press('Register');
    expect(view()).toBe('4');
    expect(field('Password').value).toBe('secret1');
    expect(field('Verification code').value).toBe('');
    expect(areaSelect()).toBeNull();
    type('Account', '123');
    expect(areaSelect()).toBeNull();
    type('Account', '1234');
    await waitFor(() => expect(areaSelect()?.textContent).toBe('+86'));
    type('Account', '1234x');
    expect(areaSelect()).toBeNull();
  });

  it("takes Enter only from the form's fields, and sends one login however often it is pressed", async () => {
    let answer!: (value: { accessToken: string }) => void;
    vi.mocked(api.passwordLogin).mockImplementationOnce(() => new Promise((resolve) => (answer = resolve)));
    await renderLogin();
    type('Account', 'demo@velk.test');
    type('Password', 'demo1234');
    const link = screen.getByRole('button', { name: 'Register' });
    link.focus();
    await act(async () => fireEvent.keyDown(link, { key: 'Enter' }));
    await act(async () => fireEvent.keyDown(window, { key: 'Enter' }));
    expect(api.passwordLogin).not.toHaveBeenCalled();

    await act(async () => fireEvent.keyDown(field('Password'), { key: 'Enter' }));
    await act(async () => fireEvent.keyDown(field('Password'), { key: 'Enter' }));
    await press('Login');
    expect(api.passwordLogin).toHaveBeenCalledTimes(1);
    expect(screen.getByRole('button', { name: 'Login' }).getAttribute('aria-busy')).toBe('true');
    await act(async () => answer({ accessToken: 'session-token' }));
    expect(screen.getByText('finish page')).toBeTruthy();
  });

  // A fast service answers between the two clicks of a double click while the finish page
  // is still on its way (here: it waits for its content), so the login page still takes
  // clicks: the second one must not log in again.
  it('logs in once on a double click that the service answers before the page has moved on', async () => {
    let arrive!: () => void;
    const arrived = new Promise<void>((resolve) => (arrive = resolve));
    await renderLogin(<FinishPageOnItsWay until={arrived} />);
    type('Account', 'demo@velk.test');
    type('Password', 'demo1234');
    const button = screen.getByRole('button', { name: 'Login' });
    await act(async () => fireEvent.click(button));
    await waitFor(() => expect(localStorage.getItem('userInfo')).not.toBeNull());
    expect(screen.getByRole('button', { name: 'Login' })).toBe(button);
    await act(async () => fireEvent.click(button));
    await act(async () => arrive());
    expect(await screen.findByText('finish page')).toBeTruthy();
    expect(api.passwordLogin).toHaveBeenCalledTimes(1);
    expect(screen.getAllByText('Login successful')).toHaveLength(1);
  });

  it('ignores Enter on the reset and registration views', async () => {
    await renderLogin();
    type('Account', 'demo@velk.test');
    type('Password', 'demo1234');
    await press('Forgot Password');
    await act(async () => fireEvent.keyDown(field('Account'), { key: 'Enter' }));
    await press('Register');
    await act(async () => fireEvent.keyDown(field('Account'), { key: 'Enter' }));
    expect(invoke).not.toHaveBeenCalled();
    expect(api.passwordLogin).not.toHaveBeenCalled();
    expect(api.register).not.toHaveBeenCalled();
    expect(view()).toBe('4');
  });

  it('offers to load area codes again when they cannot be loaded, without a message', async () => {
    vi.mocked(api.getAreaCodes).mockRejectedValueOnce({ code: -2, msg: 'Network Error' });
    await renderLogin();
    type('Account', '13800138000');
    await press('Verification code');
    expect(areaSelect()).toBeNull();
    await press('Send');
    expect(
      await toastShown('The mobile area codes could not be loaded. Please press "Retry" beside the account first.'),
    ).toBeTruthy();
    expect(screen.queryByText('Network Error')).toBeNull();
    expect(requestCaptchaToken).not.toHaveBeenCalled();

    await press('Load area codes again');
    expect(api.getAreaCodes).toHaveBeenCalledTimes(2);
    await waitFor(() => expect(areaSelect()?.textContent).toBe('+86'));
    expect(screen.queryByRole('button', { name: 'Load area codes again' })).toBeNull();
  });
});

describe('sending a code', () => {
  it('a closed captcha leaves the button ready without a word; a sent code starts the countdown and focuses the field', async () => {
    await renderLogin();
    type('Account', 'new@velk.test');
    await press('Register');

    vi.mocked(requestCaptchaToken).mockResolvedValueOnce('');
    await press('Send');
    expect(requestCaptchaToken).toHaveBeenCalledWith(document.querySelector('.login-page__captcha-anchor'));
    expect(sendButton().textContent).toBe('Send');
    expect(sendButton().disabled).toBe(false);
    expect(api.sendEmailVerifyCodeV2).not.toHaveBeenCalled();
    expect(document.querySelector('.ant-message-notice')).toBeNull();

    vi.useFakeTimers();
    await act(async () => fireEvent.click(sendButton()));
    expect(api.sendEmailVerifyCodeV2).toHaveBeenCalledWith('new@velk.test', 'captcha-token');
    expect(sendButton().textContent).toBe('60s');
    expect(sendButton().disabled).toBe(true);
    expect(document.activeElement).toBe(field('Verification code'));
    await act(async () => vi.advanceTimersByTime(1000));
    expect(sendButton().textContent).toBe('59s');
    await act(async () => vi.advanceTimersByTime(58_000));
    expect(sendButton().textContent).toBe('1s');
    await act(async () => vi.advanceTimersByTime(1000));
    expect(sendButton().textContent).toBe('Send');
    expect(sendButton().disabled).toBe(false);
  });

  it('a phone number goes with its area code; a refusal shows one text, not the service reason', async () => {
    vi.mocked(api.sendPhoneVerifyCodeV3).mockRejectedValueOnce({
      code: 515,
      msg: 'Too many requests. Please try again later.',
    });
    await renderLogin();
    type('Account', '13800138000');
    await press('Verification code');
    await waitFor(() => expect(areaSelect()?.textContent).toBe('+86'));
    await press('Send');
    expect(api.sendPhoneVerifyCodeV3).toHaveBeenCalledWith(86, '13800138000', 'captcha-token');
    expect(await toastShown('Failed to send verification code')).toBeTruthy();
    expect(screen.queryByText('Too many requests. Please try again later.')).toBeNull();
    expect(sendButton().textContent).toBe('Send');
  });
});

describe('code login', () => {
  it('sends the account as typed with the phone flag and stores it trimmed', async () => {
    await renderLogin();
    await press('Verification code');
    type('Account', 'demo@velk.test ');
    type('Verification code', '042917');
    await act(async () => fireEvent.keyDown(field('Verification code'), { key: 'Enter' }));
    expect(api.verifyLogin).toHaveBeenCalledWith('BFEBFBFF000906EA', 'Front desk', 'demo@velk.test ', '042917', false);
    expect(JSON.parse(localStorage.getItem('userInfo')!)).toEqual({ account: 'demo@velk.test', token: 'code-token' });
  });
});

describe('password reset', () => {
  it('checks, reports a refusal with one text, and on success returns to password login with the fields kept', async () => {
    await renderLogin();
    await press('Forgot Password');
    type('Account', 'demo@velk.test');
    type('Verification code', '123456');
    type('Password', 'newpass1');
    type('Confirm Password', 'newpass2');
    await press('Confirm');
    expect(await toastShown('The two passwords entered do not match.')).toBeTruthy();
    expect(api.updatePasswordByVerificationCode).not.toHaveBeenCalled();

    type('Confirm Password', 'newpass1');
    vi.mocked(api.updatePasswordByVerificationCode).mockRejectedValueOnce({
      code: 513,
      msg: 'Incorrect verification code',
    });
    await press('Confirm');
    expect(await toastShown('Modification failed')).toBeTruthy();
    expect(view()).toBe('3');

    await press('Confirm');
    // The first area code stays chosen behind an e-mail account; the client leaves it out.
    expect(api.updatePasswordByVerificationCode).toHaveBeenLastCalledWith(
      86,
      'demo@velk.test',
      'newpass1',
      '123456',
      false,
    );
    expect(await toastShown('Modification successful')).toBeTruthy();
    expect(view()).toBe('1');
    expect(field('Account').value).toBe('demo@velk.test');
    expect(field('Password').value).toBe('newpass1');
  });
});

describe('registration', () => {
  async function registerAs(account: string) {
    await renderLogin();
    await press('Register');
    type('Account', account);
    type('Verification code', '654321');
    type('Password', 'secret1');
    type('Confirm Password', 'secret1');
    await press('Register');
  }

  it('a laboratory gets "Company_" and the account, through a login whose token is not kept', async () => {
    await registerAs('13800138000');
    expect(api.register).toHaveBeenCalledWith('13800138000', 'secret1', '654321', 86, true);
    expect(api.passwordLogin).toHaveBeenCalledWith('BFEBFBFF000906EA', 'Front desk', '13800138000', 'secret1', true);
    expect(api.createLabCompany).toHaveBeenCalledWith('13800138000', true, 'Company_13800138000', 'session-token');
    expect(localStorage.getItem('userInfo')).toBeNull();
    expect(await toastShown('Registration successful')).toBeTruthy();
    expect(view()).toBe('1');
    expect(field('Account').value).toBe('13800138000');
    expect(field('Password').value).toBe('secret1');
  });

  it('a clinic gets no company', async () => {
    core.get_identity = () => 2;
    await registerAs('new@velk.test');
    expect(api.register).toHaveBeenCalledWith('new@velk.test', 'secret1', '654321', 86, false);
    expect(api.passwordLogin).not.toHaveBeenCalled();
    expect(api.createLabCompany).not.toHaveBeenCalled();
    expect(await toastShown('Registration successful')).toBeTruthy();
  });

  it.each([
    [
      'the company is refused',
      () => vi.mocked(api.createLabCompany).mockRejectedValueOnce({ code: 507, msg: 'Invalid token' }),
    ],
    [
      'the login is refused',
      () => vi.mocked(api.passwordLogin).mockRejectedValueOnce({ code: 564, msg: 'Incorrect password' }),
    ],
    ['the identity is unknown', () => (core.get_identity = () => Promise.reject('Work path not found'))],
  ])('when %s the account still exists, and the company can come later', async (_case, breakIt) => {
    breakIt();
    await registerAs('new@velk.test');
    expect(await toastShown('Registration successful. You may create your company later.')).toBeTruthy();
    expect(view()).toBe('1');
  });

  it('without the device facts the company step ends quietly after its warning', async () => {
    core.get_cpu_id = () => Promise.reject('wmic failed');
    await registerAs('new@velk.test');
    expect(await toastShown('wmic failed')).toBeTruthy();
    expect(await toastShown('Registration successful')).toBeTruthy();
    expect(api.passwordLogin).not.toHaveBeenCalled();
    expect(api.createLabCompany).not.toHaveBeenCalled();
  });

  it('a refusal shows the cloud reason and stays', async () => {
    vi.mocked(api.register).mockRejectedValueOnce({ code: 511, msg: 'Account already exists' });
    await registerAs('demo@velk.test');
    expect(await toastShown('Account already exists')).toBeTruthy();
    expect(api.createLabCompany).not.toHaveBeenCalled();
    expect(view()).toBe('4');
  });
});

describe('password field', () => {
  it('the eye shows the text and hides it again', async () => {
    await renderLogin();
    expect(field('Password').type).toBe('password');
    await press('show');
    expect(field('Password').type).toBe('text');
    await press('hide');
    expect(field('Password').type).toBe('password');
  });
});
