// Every text the app can show must be drawn in its own faces: a character that no declared
// face maps falls back to whatever the machine has (boxes on a machine without CJK fonts).
// The faces are served in pieces (scripts/subset-fonts.py): a small first file per face
// with the app's own texts, and slices whose unicode-range tells the web view when to load
// them. This reads the style sheet and the font files as the web view would.
import { readdirSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { brotliDecompressSync } from 'node:zlib';
import { describe, expect, it } from 'vitest';
import { en } from '../i18n/en';
import { zh } from '../i18n/zh';
import { INSTALL_LANGUAGES } from '../shell/install-languages';
import { APP_TITLE } from '../shell/title-bar';

const UI = process.cwd();
const STYLES = path.join(UI, 'src', 'styles');

function base128(bytes: Buffer, at: { pos: number }): number {
  let value = 0;
  for (let i = 0; i < 5; i++) {
    const byte = bytes[at.pos++];
    value = value * 128 + (byte & 0x7f);
    if ((byte & 0x80) === 0) return value;
  }
  throw new Error('bad UIntBase128');
}

// The cmap table of a WOFF2 file (no collections, which the subsetter never writes).
function woff2Cmap(file: Buffer): Buffer {
  expect(file.toString('latin1', 0, 4)).toBe('wOF2');
  const numTables = file.readUInt16BE(12);
  const at = { pos: 48 };
  const tables: Array<{ known: number; length: number }> = [];
  for (let i = 0; i < numTables; i++) {
    const flags = file[at.pos++];
    const known = flags & 0x3f;
    if (known === 0x3f) at.pos += 4;
    const origLength = base128(file, at);
    const version = flags >> 6;
    const glyfOrLoca = known === 10 || known === 11;
    const transformed = glyfOrLoca ? version === 0 : version !== 0;
    tables.push({ known, length: transformed ? base128(file, at) : origLength });
  }
  const data = brotliDecompressSync(file.subarray(at.pos, at.pos + file.readUInt32BE(20)));
  let offset = 0;
  for (const table of tables) {
    if (table.known === 0) return data.subarray(offset, offset + table.length);
    offset += table.length;
  }
  throw new Error('no cmap');
}

function mappedCodePoints(cmap: Buffer): Set<number> {
  const covered = new Set<number>();
  const count = cmap.readUInt16BE(2);
  for (let i = 0; i < count; i++) {
    const sub = cmap.subarray(cmap.readUInt32BE(4 + i * 8 + 4));
    const format = sub.readUInt16BE(0);
    if (format === 12) {
      const groups = sub.readUInt32BE(12);
      for (let g = 0; g < groups; g++) {
        const start = sub.readUInt32BE(16 + g * 12);
        const end = sub.readUInt32BE(20 + g * 12);
        const glyph = sub.readUInt32BE(24 + g * 12);
        for (let c = start; c <= end; c++) if (glyph + (c - start) !== 0) covered.add(c);
      }
    } else if (format === 4) {
      const segments = sub.readUInt16BE(6) / 2;
      const ends = 14;
      const starts = ends + segments * 2 + 2;
      const deltas = starts + segments * 2;
      const rangeOffsets = deltas + segments * 2;
      for (let s = 0; s < segments; s++) {
        const start = sub.readUInt16BE(starts + s * 2);
        const end = sub.readUInt16BE(ends + s * 2);
        const delta = sub.readUInt16BE(deltas + s * 2);
        const rangeOffset = sub.readUInt16BE(rangeOffsets + s * 2);
        for (let c = start; c <= end && c !== 0xffff; c++) {
          let glyph = c;
          if (rangeOffset !== 0) {
            glyph = sub.readUInt16BE(rangeOffsets + s * 2 + rangeOffset + 2 * (c - start));
            if (glyph === 0) continue;
          }
          if ((glyph + delta) & 0xffff) covered.add(c);
        }
      }
    }
  }
  return covered;
}

interface Face {
  family: string;
  file: string;
  range: Array<[number, number]>;
  mapped: Set<number>;
}

function parseRange(text: string): Array<[number, number]> {
  return text.split(',').map((part) => {
    const [from, to] = part.trim().replace(/^U\+/i, '').split('-');
    return [parseInt(from, 16), parseInt(to ?? from, 16)];
  });
}

// Every @font-face of the style sheet the app imports, with the code points its file maps.
function declaredFaces(): Face[] {
  const css = readFileSync(path.join(STYLES, 'fonts.css'), 'utf8');
  return [...css.matchAll(/@font-face\s*{([^}]*)}/g)].map(([, body]) => {
    const family = /font-family:\s*'([^']+)'/.exec(body)![1];
    const file = path.resolve(STYLES, /src:\s*url\('([^']+)'\)/.exec(body)![1]);
    const range = /unicode-range:\s*([^;]+);/.exec(body);
    return {
      family,
      file,
      range: range ? parseRange(range[1]) : [[0, 0x10ffff]],
      mapped: mappedCodePoints(woff2Cmap(readFileSync(file))),
    };
  });
}

const inRange = (face: Face, point: number) => face.range.some(([from, to]) => point >= from && point <= to);

// Each face the web view would pick for a character (by unicode-range) must draw it.
function undrawn(faces: Face[], family: string, text: string): string[] {
  const own = faces.filter((face) => face.family === family);
  return [...new Set(text)].filter((char) => {
    const point = char.codePointAt(0)!;
    if (point < 0x20) return false;
    const chosen = own.filter((face) => inRange(face, point));
    return chosen.length === 0 || chosen.some((face) => !face.mapped.has(point));
  });
}

function stringsIn(value: unknown): string[] {
  if (typeof value === 'string') return [value];
  if (Array.isArray(value)) return value.flatMap(stringsIn);
  if (value && typeof value === 'object') return Object.values(value).flatMap(stringsIn);
  return [];
}

// The characters a Chinese user types in a folder name: every character of GB 2312.
function gb2312(): string {
  const decoder = new TextDecoder('gb18030');
  const bytes: number[] = [];
  for (let high = 0xa1; high <= 0xf7; high++) for (let low = 0xa1; low <= 0xfe; low++) bytes.push(high, low);
  // Unassigned positions decode to the private use area, which no font is expected to draw.
  return decoder.decode(new Uint8Array(bytes)).replace(/[\uE000-\uF8FF\uFFFD]/g, '');
}

const tables = [...Object.values(en), ...Object.values(zh), ...INSTALL_LANGUAGES.map((l) => l.label), APP_TITLE].join(
  '',
);
const installJson: unknown = JSON.parse(readFileSync(path.join(UI, '..', 'demo', 'install.json'), 'utf8'));
const shownData = {
  'demo install.json': stringsIn(installJson).join(''),
  // The quoted texts of the demo cloud's catalogue module (names and descriptions).
  'demo catalogue': [
    ...readFileSync(path.join(UI, '..', 'tools', 'demo-cloud', 'src', 'catalogue.mjs'), 'utf8').matchAll(
      /'([^'\n]*)'/g,
    ),
  ]
    .map((match) => match[1])
    .join(''),
  'a Chinese path': 'D:\\牙科软件\\技工所（新）\\VELK 扫描',
  'every character of GB 2312': gb2312(),
};

const faces = declaredFaces();
const FAMILIES = ['OPPOSans', 'OPPOSans-B'];

describe.each(FAMILIES)('face %s', (family) => {
  const own = faces.filter((face) => face.family === family);

  it('draws the app texts from one small first file', () => {
    const first = own.filter((face) => !face.file.includes(`${path.sep}coverage${path.sep}`));
    expect(first).toHaveLength(1);
    expect(undrawn(first, family, tables)).toEqual([]);
    expect(first[0].mapped.size).toBeLessThan(1500);
  });

  it.each(Object.entries(shownData))('draws %s', (_, text) => {
    expect(text.length).toBeGreaterThan(0);
    expect(undrawn(faces, family, text)).toEqual([]);
  });

  it('declares ranges that never overlap, each drawn by its own file', () => {
    const declared = new Set<number>();
    const twice: string[] = [];
    const notInFile: string[] = [];
    for (const face of own)
      for (const [from, to] of face.range)
        for (let point = from; point <= to; point++) {
          if (declared.has(point)) twice.push(`U+${point.toString(16)}`);
          declared.add(point);
          if (!face.mapped.has(point)) notInFile.push(`U+${point.toString(16)} ${path.basename(face.file)}`);
        }
    expect(twice).toEqual([]);
    expect(notInFile).toEqual([]);
    // Every slice the script wrote is declared, so no character is left undeclared.
    const slices = readdirSync(path.join(UI, 'src', 'assets', 'fonts', 'coverage'));
    expect(own.filter((face) => face.file.includes('coverage')).length).toBe(
      slices.filter((name) => name.startsWith(family === 'OPPOSans' ? 'regular-' : 'bold-')).length,
    );
  });
});

// A picture in <img> is its own document and cannot use the page's faces: its captions are
// outlines (scripts/outline-svg-text.py), never <text>.
describe('pictures', () => {
  const folder = path.join(UI, 'src', 'assets');
  const pictures = readdirSync(folder, { recursive: true, encoding: 'utf8' }).filter((name) => name.endsWith('.svg'));

  it.each(pictures)('%s draws no text with the machine fonts', (name) => {
    expect(readFileSync(path.join(folder, name), 'utf8')).not.toMatch(/<text\b/);
  });
});
