import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { en } from '../../i18n/en';
import { CAPTCHA_TIMEOUT_MS } from './captcha-exchange';
import { CaptchaWidget, TIP_MS, type CaptchaTexts } from './captcha-widget';

const texts = {
  ...Object.fromEntries(
    Object.entries(en)
      .filter(([key]) => key.startsWith('CAPTCHA.'))
      .map(([key, text]) => [key.slice('CAPTCHA.'.length), text]),
  ),
  loading: en['LABEL.LOADING'],
  retry: en['BTN.RETRY'],
  unreachable: en['WARN.CLOUD_UNREACHABLE'],
  timeout: en['WARN.CLOUD_TIMEOUT'],
} as unknown as CaptchaTexts;

const GEN = 'https://cloud.test/gen';
const CHECK = 'https://cloud.test/check';
const CLICK_CHALLENGE = {
  code: 200,
  msg: '',
  data: { type: 'WORD_IMAGE_CLICK', id: 'c1', backgroundImage: 'data:,bg', templateImage: 'data:,order' },
};

// A JSON answer, or an Error the request fails with.
type Reply = unknown;
let genReplies: Reply[];
let checkReply: Reply;
let requests: Array<{ url: string; body: unknown; contentType: string }>;

beforeEach(() => {
  vi.useFakeTimers();
  requests = [];
  genReplies = [];
  vi.stubGlobal(
    'fetch',
    vi.fn(async (url: string, init: RequestInit) => {
      requests.push({
        url,
        body: JSON.parse(init.body as string),
        contentType: (init.headers as Record<string, string>)['Content-Type'],
      });
      const reply = url === GEN ? (genReplies.shift() ?? CLICK_CHALLENGE) : checkReply;
      if (reply instanceof Error) throw reply;
      return new Response(JSON.stringify(reply), { status: 200 });
    }),
  );
});

afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
  vi.useRealTimers();
});

const settle = (ms = 0) => act(() => vi.advanceTimersByTimeAsync(ms));
const gens = () => requests.filter((r) => r.url === GEN).length;

async function open(onFinish = vi.fn()) {
  render(<CaptchaWidget genUrl={GEN} checkUrl={CHECK} texts={texts} onFinish={onFinish} />);
  await settle();
  return onFinish;
}

describe('captcha widget', () => {
  it.each([
    ['a refusal shows its message', { code: 503, msg: 'busy right now' }, 'busy right now'],
    ['a refusal without a message shows the default', { code: 503 }, 'API error'],
    ['an answer without a code', { msg: 'hello' }, 'The captcha answer carries no result code'],
    [
      'an unknown kind',
      { code: 200, data: { type: 'PUZZLE', id: 'x', backgroundImage: '', templateImage: '' } },
      'Unknown captcha type: PUZZLE',
    ],
  ])('shows the unavailable view for %s', async (_, answer, message) => {
    genReplies = [answer];
    await open();
    expect(screen.getByText('Captcha temporarily unavailable')).toBeTruthy();
    expect(screen.getByText(message)).toBeTruthy();
    expect(requests[0]).toEqual({ url: GEN, body: {}, contentType: 'application/json;charset=UTF-8' });
  });

  it('shows that it is loading, then says the service cannot be reached, and Retry fetches a challenge', async () => {
    genReplies = [new TypeError('Failed to fetch')];
    render(<CaptchaWidget genUrl={GEN} checkUrl={CHECK} texts={texts} onFinish={vi.fn()} />);
    expect(screen.getByRole('status').textContent).toBe('Loading...');
    await settle();
    expect(screen.getByText('Cannot reach the service. Please check the network connection and retry.')).toBeTruthy();
    expect(screen.queryByText('Failed to fetch')).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: 'Retry' }));
    await settle();
    expect(gens()).toBe(2);
    expect(document.querySelector('.captcha__background')).not.toBeNull();
  });

  it('gives up on a challenge that never comes after the time limit', async () => {
    vi.stubGlobal(
      'fetch',
      vi.fn(
        (_url: string, init: RequestInit) =>
          new Promise((_, reject) =>
            init.signal!.addEventListener('abort', () => reject(new DOMException('aborted', 'AbortError'))),
          ),
      ),
    );
    await open();
    await settle(CAPTCHA_TIMEOUT_MS - 1);
    expect(screen.getByRole('status').textContent).toBe('Loading...');
    await settle(1);
    expect(
      screen.getByText('The service did not answer in time. Please check the network connection and retry.'),
    ).toBeTruthy();
    expect(screen.getByRole('button', { name: 'Retry' })).toBeTruthy();
  });

  it('sends the clicks in order and yields the token a second after the success tip', async () => {
    checkReply = { code: 200, msg: '', data: { token: 'tok-1' } };
    const onFinish = await open();
    expect(screen.getByText('Please click in order:')).toBeTruthy();
    const picture = document.querySelector('.captcha__picture')!;
    fireEvent.click(picture, { clientX: 40, clientY: 20 });
    await settle(250);
    fireEvent.click(picture, { clientX: 120, clientY: 90 });
    fireEvent.click(screen.getByText('Confirm'));
    await settle();

    const check = requests.find((r) => r.url === CHECK)!;
    const body = check.body as { id: string; data: { startTime: number; stopTime: number; trackList: unknown[] } };
    expect(check.contentType).toBe('application/json;charset=UTF-8');
    expect(body.id).toBe('c1');
    expect(body.data.trackList).toEqual([
      { x: 40, y: 20, type: 'click', t: 0 },
      { x: 120, y: 90, type: 'click', t: 250 },
    ]);
    expect(body.data.stopTime - body.data.startTime).toBe(250);
    expect(screen.getByText('Verification successful, took 0.25 seconds')).toBeTruthy();

    await settle(TIP_MS - 1);
    expect(onFinish).not.toHaveBeenCalled();
    await settle(1);
    expect(onFinish).toHaveBeenCalledWith('tok-1');
  });

  it.each([
    ['4001', { code: 4001, msg: '' }, 'Verification failed, please try again'],
    ['another code', { code: 4000, msg: 'expired' }, 'Verification failed, please try again'],
    ['a failed request', new TypeError('Failed to fetch'), 'Network error, please try again later'],
  ])('after %s shows the tip for a second, then a fresh challenge', async (_, reply, tip) => {
    checkReply = reply;
    const onFinish = await open();
    fireEvent.click(document.querySelector('.captcha__picture')!, { clientX: 5, clientY: 5 });
    fireEvent.click(screen.getByText('Confirm'));
    await settle();
    expect(screen.getByText(tip)).toBeTruthy();
    await settle(TIP_MS - 1);
    expect(gens()).toBe(1);
    await settle(1);
    expect(gens()).toBe(2);
    expect(screen.queryByText(tip)).toBeNull();
    expect(document.querySelectorAll('.captcha__mark')).toHaveLength(0);
    expect(onFinish).not.toHaveBeenCalled();
  });

  it('yields an empty token when closed', async () => {
    const onFinish = await open();
    fireEvent.click(screen.getByRole('button', { name: 'close' }));
    expect(onFinish).toHaveBeenCalledWith('');
  });
});
