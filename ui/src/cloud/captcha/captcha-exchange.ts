// The captcha widget's two requests. They go straight to the service: no time limit, no
// envelope mapping, no extra headers.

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

async function post<T>(url: string, body: unknown): Promise<CaptchaAnswer<T>> {
  const response = await fetch(url, {
    method: 'POST',
    headers: { 'Content-Type': CAPTCHA_CONTENT_TYPE },
    body: JSON.stringify(body),
  });
  if (!response.ok) throw new Error(`Request failed with status code ${response.status}`);
  return (await response.json()) as CaptchaAnswer<T>;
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
