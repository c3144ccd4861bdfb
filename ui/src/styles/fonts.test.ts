// The two shipped faces are cut down to the characters the app shows; a text added later
// without re-running scripts/subset-fonts.py would fall back to another font (or to boxes).
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { brotliDecompressSync } from 'node:zlib';
import { describe, expect, it } from 'vitest';
import { en } from '../i18n/en';
import { zh } from '../i18n/zh';
import { INSTALL_LANGUAGES } from '../shell/install-languages';
import { APP_TITLE } from '../shell/title-bar';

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
        for (let c = start; c <= end; c++) covered.add(c);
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

const shown = [...Object.values(en), ...Object.values(zh), ...INSTALL_LANGUAGES.map((l) => l.label), APP_TITLE].join('');

describe.each(['opposans-regular.woff2', 'opposans-bold.woff2'])('font %s', (name) => {
  it('has a glyph for every character of the texts the app shows', () => {
    const file = readFileSync(path.join(process.cwd(), 'src', 'assets', 'fonts', name));
    const covered = mappedCodePoints(woff2Cmap(file));
    const missing = [...new Set(shown)].filter((c) => !covered.has(c.codePointAt(0)!));
    expect(missing).toEqual([]);
    // A subset, not the whole face.
    expect(covered.size).toBeLessThan(1000);
  });
});
