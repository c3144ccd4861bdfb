// The demo cloud: every operation of the installer's cloud client and both captcha
// endpoints, on plain node:http. Answers use the service's envelope { code, data, msg }.
import http from 'node:http';
import { readFileSync } from 'node:fs';
import { CODES, createAccountStore, Refusal } from './accounts.mjs';
import { createCaptchaService, CAPTCHA_TYPES } from './captcha.mjs';
import { AREA_CODES, createCatalogue, DEMO_PRODUCTS } from './catalogue.mjs';
import { servePackage } from './packages.mjs';

const PHONE_ACCOUNT = 1;

// The page runs on another origin (the window's custom scheme, the harness's address), so
// cross-origin requests are allowed for exactly the headers the client sends.
const ALLOWED_HEADERS = ['Content-Type', 'source', 'mac', 'deviceName', 'token', 'Accept-Language'];

function corsHeaders(request) {
  return {
    'Access-Control-Allow-Origin': request.headers.origin ?? '*',
    'Access-Control-Allow-Methods': 'GET, POST, HEAD, OPTIONS',
    'Access-Control-Allow-Headers': ALLOWED_HEADERS.join(', '),
    'Access-Control-Max-Age': '600',
    Vary: 'Origin',
  };
}

function sendJson(response, status, value) {
  const body = JSON.stringify(value);
  response.writeHead(status, { 'Content-Type': 'application/json;charset=UTF-8', 'Content-Length': Buffer.byteLength(body) });
  response.end(body);
}

const ok = (data = null) => ({ code: CODES.OK, data, msg: 'success' });
const refused = (code, msg) => ({ code, data: null, msg });

const MAX_BODY = 1 << 20;

function readBody(request) {
  return new Promise((resolve, reject) => {
    const chunks = [];
    let size = 0;
    request.on('data', (chunk) => {
      size += chunk.length;
      if (size > MAX_BODY) {
        reject(new Refusal(CODES.FAILED, 'request body too large'));
        request.destroy();
      } else chunks.push(chunk);
    });
    request.on('end', () => {
      const text = Buffer.concat(chunks).toString('utf8');
      if (text.trim() === '') return resolve(undefined);
      try {
        resolve(JSON.parse(text));
      } catch {
        reject(new Refusal(CODES.FAILED, 'request body is not JSON'));
      }
    });
    request.on('error', reject);
  });
}

const answerLanguage = (request) => (String(request.headers['accept-language'] ?? '').toLowerCase().startsWith('en') ? 'en' : 'zh');

function decodeDevice(request) {
  let name = String(request.headers.devicename ?? '');
  try {
    name = decodeURIComponent(name);
  } catch {
    // Shown as sent.
  }
  return { name, mac: String(request.headers.mac ?? ''), source: String(request.headers.source ?? '') };
}

export function loadCatalogueFile(file) {
  const products = JSON.parse(readFileSync(file, 'utf8'));
  if (!Array.isArray(products)) throw new Error(`${file}: expected a JSON array of products`);
  return products;
}

// options: packagesDir (folder served under /packages/), products (catalogue entries),
// captchaTypes, codeIntervalMs (least time between two codes for one account), publicBase
// (address written into packageUrl and logo; default the listening address), log (console
// line writer), seedAccounts.
export function createDemoCloud(options = {}) {
  const log = options.log ?? ((line) => console.log(line));
  let listeningBase = '';
  const publicBase = () => options.publicBase ?? listeningBase;
  const accounts = createAccountStore({
    onCode: (account, code) => log(`verification code for ${account}: ${code}`),
    resendAfterMs: options.codeIntervalMs ?? 60_000,
  });
  for (const seed of options.seedAccounts ?? [{ account: 'demo@velk.test', password: 'demo1234', accountType: 2 }]) accounts.addAccount(seed);
  const captcha = createCaptchaService({ types: options.captchaTypes ?? CAPTCHA_TYPES });
  const catalogue = createCatalogue(options.products ?? DEMO_PRODUCTS, publicBase);

  const ids = (body) => {
    if (!Array.isArray(body) || !body.every((id) => Number.isInteger(id))) throw new Refusal(CODES.FAILED, 'expected a JSON array of product ids');
    return body;
  };

  // Service operations: "METHOD path" -> (body, request) -> data, or a Refusal thrown.
  const routes = {
    'POST /auth/auth/v3/token': (body, request) => {
      const device = decodeDevice(request);
      if (body?.grantType === 'password') {
        const session = accounts.passwordLogin(body, device);
        log(`login of ${body.username} by password from "${device.name}" (${device.mac})`);
        return session;
      }
      if (body?.grantType === 'verification_code_phone') {
        const session = accounts.codeLogin(body, device);
        log(`login of ${body.username} by code from "${device.name}" (${device.mac})`);
        return session;
      }
      throw new Refusal(CODES.FAILED, `unknown grantType ${JSON.stringify(body?.grantType)}`);
    },
    'GET /account/sysCountries/getAllCountries': () => AREA_CODES,
    'POST /account/account/VerificationCode/sendPhoneVerificationCodeV3': (body) => {
      if (!captcha.consumeToken(body?.token)) throw new Refusal(CODES.CAPTCHA_FAILED, 'captcha token is not valid');
      accounts.sendPhoneCode(body);
      return null;
    },
    'POST /account/account/VerificationCode/sendEmailVerificationCodeV2': (body) => {
      if (!captcha.consumeToken(body?.token)) throw new Refusal(CODES.CAPTCHA_FAILED, 'captcha token is not valid');
      accounts.sendEmailCode(body);
      return null;
    },
    'POST /auth/auth/updatePasswordByVerificationCode': (body) => accounts.resetPassword(body ?? {}),
    'POST /auth/auth/v3/register': (body) => {
      const result = accounts.register(body ?? {});
      log(`registered ${body.accountType === PHONE_ACCOUNT ? `+${body.areaCode} ` : ''}${body.account}`);
      return result;
    },
    'POST /house/account/addCompany': (body, request) => {
      const company = accounts.addCompany(request.headers.token, body ?? {});
      log(`company "${company.name}" created`);
      return company;
    },
    'POST /open/official/sysProduct/getOnlineProductByIds': (body, request) => catalogue.byIds(ids(body), answerLanguage(request)),
    'POST /open/official/sysProduct/getCombinationProductByProductIds': (body, request) =>
      catalogue.combinationByIds(ids(body), answerLanguage(request)),
    'POST /open/official/sysProduct/getCombinationProducts': (body, request) => catalogue.combination(body ?? {}, answerLanguage(request)),
  };

  // What the service operations received, for tests that check what the client sent.
  const received = [];
  const RECEIVED_KEPT = 500;
  function remember(request, url, body) {
    const headers = {};
    for (const name of ALLOWED_HEADERS) {
      const value = request.headers[name.toLowerCase()];
      if (value !== undefined) headers[name] = value;
    }
    received.push({ method: request.method, path: url.pathname, headers, body: body ?? null });
    if (received.length > RECEIVED_KEPT) received.shift();
  }

  async function handle(request, response) {
    const url = new URL(request.url, 'http://localhost');
    const route = `${request.method} ${url.pathname}`;
    for (const [name, value] of Object.entries(corsHeaders(request))) response.setHeader(name, value);

    if (request.method === 'OPTIONS') {
      response.writeHead(204);
      return response.end();
    }

    // The captcha endpoints answer { code, msg, data } like the rest, with their own codes.
    if (route === 'POST /account/account/VerificationCode/genCaptcha') {
      await readBody(request);
      return sendJson(response, 200, ok(captcha.generate()));
    }
    if (route === 'POST /account/account/VerificationCode/checkCaptcha') {
      const body = await readBody(request);
      const result = captcha.check(body?.id, body?.data);
      if (result.ok) return sendJson(response, 200, ok({ token: result.token }));
      return sendJson(response, 200, result.expired ? refused(4000, 'captcha expired') : refused(4001, 'captcha check failed'));
    }

    if ((request.method === 'GET' || request.method === 'HEAD') && url.pathname.startsWith('/packages/')) {
      const name = decodeURIComponent(url.pathname.slice('/packages/'.length));
      if (await servePackage(request, response, options.packagesDir, name)) return;
      return sendJson(response, 404, refused(404, 'no such package'));
    }
    if (request.method === 'GET' && url.pathname.startsWith('/logos/')) {
      const svg = catalogue.logo(url.pathname.slice('/logos/'.length).replace(/\.svg$/, ''));
      if (!svg) return sendJson(response, 404, refused(404, 'no such logo'));
      response.writeHead(200, { 'Content-Type': 'image/svg+xml' });
      return response.end(svg);
    }

    // Test helpers: never part of the real service.
    if (route === 'GET /__test/code') return sendJson(response, 200, { account: url.searchParams.get('account'), code: accounts.lastCode(url.searchParams.get('account')) });
    if (route === 'GET /__test/account') return sendJson(response, 200, accounts.describe(url.searchParams.get('account')));
    if (route === 'GET /__test/captcha/last') return sendJson(response, 200, captcha.lastChallenge());
    if (route === 'GET /__test/requests') return sendJson(response, 200, received);
    if (route === 'POST /__test/captcha-types') {
      captcha.setTypes((await readBody(request)) ?? []);
      return sendJson(response, 200, ok());
    }

    const operation = routes[route];
    if (!operation) return sendJson(response, 404, refused(404, `no operation ${route}`));
    const body = request.method === 'POST' ? await readBody(request) : undefined;
    remember(request, url, body);
    return sendJson(response, 200, ok(operation(body, request) ?? null));
  }

  const server = http.createServer((request, response) => {
    handle(request, response).catch((error) => {
      if (response.headersSent) return response.destroy();
      if (error instanceof Refusal) return sendJson(response, 200, refused(error.code, error.message));
      log(`error: ${error?.stack ?? error}`);
      sendJson(response, 200, refused(CODES.FAILED, String(error?.message ?? error)));
    });
  });

  return {
    server,
    // Listens on the loopback address only; resolves with the base address.
    listen(port = 0) {
      return new Promise((resolve, reject) => {
        server.once('error', reject);
        server.listen(port, '127.0.0.1', () => {
          listeningBase = `http://127.0.0.1:${server.address().port}`;
          resolve(listeningBase);
        });
      });
    },
    close() {
      server.closeAllConnections?.();
      return new Promise((resolve) => server.close(() => resolve()));
    },
  };
}
