// The captcha widget's two requests. They go straight to the service: no envelope mapping,
// no extra headers; but a time limit, so a service that never answers ends in a message
// with a retry rather than an empty box.

export const CAPTCHA_CONTENT_TYPE = 'application/json;charset=UTF-8';
export const GEN_CAPTCHA_PATH = '/account/account/VerificationCode/genCaptcha';
export const CHECK_CAPTCHA_PATH = '/account/account/VerificationCode/checkCaptcha';

export type CaptchaType = 'SLIDER' | 'ROTATE' | 'CONCAT' | 'WORD_IMAGE_CLICK';
export const CAPTCHA_TYPES: readonly CaptchaType[] = ['SLIDER', 'ROTATE', 'CONCAT', 'WORD_IMAGE_CLICK'];

export interface CaptchaAnswer<T = unknown> {
  code?: unknown;
  msg?: string;
  data?: T;
}

export interface Challenge {
  type: string;
  id: string;
  backgroundImage: string;
  templateImage: string;
}

export type TrackType = 'down' | 'move' | 'up' | 'click';

export interface TrackPoint {
  x: number;
  y: number;
  type: TrackType;
  // Milliseconds since the gesture started.
  t: number;
}

export interface CheckData {
  bgImageWidth: number;
  bgImageHeight: number;
  templateImageWidth: number;
  templateImageHeight: number;
  startTime: number;
  stopTime: number;
  trackList: TrackPoint[];
}

export const CAPTCHA_TIMEOUT_MS = 10000;

// Why a widget request failed: no answer in time, or none at all (including an answer that
// is not the service's).
export class CaptchaRequestError extends Error {
  constructor(readonly reason: 'timeout' | 'unreachable') {
    super(reason);
  }
}

async function post<T>(url: string, body: unknown): Promise<CaptchaAnswer<T>> {
  const controller = new AbortController();
  let timedOut = false;
  const timer = setTimeout(() => {
    timedOut = true;
    controller.abort();
  }, CAPTCHA_TIMEOUT_MS);
  try {
    const response = await fetch(url, {
      method: 'POST',
      headers: { 'Content-Type': CAPTCHA_CONTENT_TYPE },
      body: JSON.stringify(body),
      signal: controller.signal,
    });
    if (!response.ok) throw new CaptchaRequestError('unreachable');
    return (await response.json()) as CaptchaAnswer<T>;
  } catch (error) {
    if (timedOut) throw new CaptchaRequestError('timeout');
    if (error instanceof CaptchaRequestError) throw error;
    throw new CaptchaRequestError('unreachable');
  } finally {
    clearTimeout(timer);
  }
}

export function genCaptcha(url: string): Promise<CaptchaAnswer<Challenge>> {
  return post<Challenge>(url, {});
}

export function checkCaptcha(url: string, id: string, data: CheckData): Promise<CaptchaAnswer<{ token?: string }>> {
  return post<{ token?: string }>(url, { id, data });
}

// Records a pointer gesture as the service wants it: positions relative to where the
// gesture started (slider kinds) or to the picture (clicks), times relative to its start.
export class TrackRecorder {
  readonly startTime: number;
  stopTime: number;
  readonly points: TrackPoint[] = [];

  constructor(now: number = Date.now()) {
    this.startTime = now;
    this.stopTime = now;
  }

  add(x: number, y: number, type: TrackType, now: number = Date.now()): void {
    this.points.push({ x: Math.round(x), y: Math.round(y), type, t: now - this.startTime });
    this.stopTime = now;
  }

  // Seconds the gesture took, as the success tip shows them.
  seconds(): string {
    return ((this.stopTime - this.startTime) / 1000).toFixed(2);
  }
}
