#!/usr/bin/env node
// Starts the demo cloud: node server.mjs [--port N] [--packages DIR] [--catalogue FILE]
//                                         [--captcha-types SLIDER,ROTATE,...] [--public-base URL]
//                                         [--code-interval SECONDS]
// Prints its base address on a line of its own, then one line per notable event
// (verification codes, logins, registrations).
import { parseArgs } from 'node:util';
import { createDemoCloud, loadCatalogueFile } from './src/app.mjs';

const { values } = parseArgs({
  options: {
    port: { type: 'string', default: '8787' },
    packages: { type: 'string' },
    catalogue: { type: 'string' },
    'captcha-types': { type: 'string' },
    'public-base': { type: 'string' },
    'code-interval': { type: 'string', default: '60' },
    help: { type: 'boolean', short: 'h' },
  },
});

if (values.help) {
  console.log('usage: node server.mjs [--port N] [--packages DIR] [--catalogue FILE] [--captcha-types LIST] [--public-base URL] [--code-interval SECONDS]');
  process.exit(0);
}

const cloud = createDemoCloud({
  packagesDir: values.packages,
  products: values.catalogue ? loadCatalogueFile(values.catalogue) : undefined,
  captchaTypes: values['captcha-types']?.split(',').map((t) => t.trim().toUpperCase()),
  publicBase: values['public-base']?.replace(/\/+$/, ''),
  codeIntervalMs: Number(values['code-interval']) * 1000,
  log: (line) => console.log(`[demo-cloud] ${line}`),
});

const base = await cloud.listen(Number(values.port));
console.log(base);

for (const signal of ['SIGINT', 'SIGTERM']) process.on(signal, () => cloud.close().then(() => process.exit(0)));
