// The one way to the cloud service: base address, time limit, envelope and error mapping.
import { hasTranslation, translate } from '../i18n';
import { getCloudBase, joinUrl } from './config';

export const CLOUD_TIMEOUT_MS = 10000;

// Every answer of the service.
export interface Envelope<T = unknown> {
  code: number;
  data: T;
  msg: string;
}

// What a failed operation rejects with; pages show `msg`.
export interface CloudError {
  code: number;
  msg: string;
}

export interface CloudRequest {
  method: 'GET' | 'POST';
  path: string;
  headers?: Record<string, string>;
  body?: unknown;
}

// Transport failures keep their code (-2) but carry a text that says what to do, in the UI
// language of the moment; the transport's own words ("Failed to fetch", "timeout of ...")
// help nobody who reads the window.
function transportError(key: string, values?: Record<string, string | number>): CloudError {
  return { code: -2, msg: translate(key, values) };
}

function isEnvelope(value: unknown): value is Envelope {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

// Sends one request and maps the answer: 200 with code 200 gives `data`; 200 with another
// code gives that code's text when the tables have one, else the service's envelope as is;
// any other 2xx gives code -1; no answer in time, no connection or a non-2xx status gives
// code -2. Codes -1 and -2 carry a translated text that says what to do.
export async function cloudRequest<T>({ method, path, headers = {}, body }: CloudRequest): Promise<T> {
  const url = joinUrl(await getCloudBase(), path);
  const controller = new AbortController();
  let timedOut = false;
  const timer = setTimeout(() => {
    timedOut = true;
    controller.abort();
  }, CLOUD_TIMEOUT_MS);

  let status: number;
  let text: string;
  try {
    const init: RequestInit = { method, headers: { ...headers }, signal: controller.signal };
    if (body !== undefined) {
      init.headers = { 'Content-Type': 'application/json', ...headers };
      init.body = JSON.stringify(body);
    }
    const response = await fetch(url, init);
    status = response.status;
    if (status < 200 || status > 299) throw transportError('WARN.CLOUD_STATUS', { status });
    text = await response.text();
  } catch (error) {
    if (timedOut) throw transportError('WARN.CLOUD_TIMEOUT');
    if (isEnvelope(error) && typeof error.code === 'number') throw error;
    throw transportError('WARN.CLOUD_UNREACHABLE');
  } finally {
    clearTimeout(timer);
  }

  if (status !== 200) throw { code: -1, msg: translate('WARN.CLOUD_STATUS', { status }) } satisfies CloudError;

  let envelope: unknown;
  try {
    envelope = JSON.parse(text);
  } catch {
    throw transportError('WARN.CLOUD_BAD_ANSWER');
  }
  if (!isEnvelope(envelope)) throw transportError('WARN.CLOUD_BAD_ANSWER');
  if (envelope.code === 200) return envelope.data as T;
  const key = `CODE.${envelope.code}`;
  if (hasTranslation(key)) throw { code: envelope.code, msg: translate(key) } satisfies CloudError;
  throw envelope;
}
