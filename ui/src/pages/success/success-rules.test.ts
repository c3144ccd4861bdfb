import { describe, expect, it } from 'vitest';
import type { SoftwareInstallInfo } from '../../shell/commands';
import { offersStart, storedIdentity, storedToken } from './success-rules';

const store = (value: string | null) => ({ getItem: () => value });
const entry = (id: number) => ({ id }) as SoftwareInstallInfo;

describe('finish page readings', () => {
  it.each([
    [null, -1],
    ['-1', -1],
    ['1', 1],
    ['2', 2],
  ])('identity %j -> %d', (stored, identity) => {
    expect(storedIdentity(store(stored))).toBe(identity);
  });

  it.each([
    [null, ''],
    ['{"account":"a","token":"t0k"}', 't0k'],
    ['{"account":"a","token":"with blank"}', 'with blank'],
    ['not json', ''],
    ['{"account":"a"', ''],
    ['null', ''],
    ['"t0k"', ''],
    ['{"account":"a"}', ''],
    ['{"token":42}', ''],
  ])('userInfo %j -> token %j', (stored, token) => {
    expect(storedToken(store(stored))).toBe(token);
  });

  it('offers the start only for a package with a main application', () => {
    expect(offersStart([entry(301), entry(221)])).toBe(true);
    expect(offersStart([entry(191)])).toBe(true);
    expect(offersStart([entry(301), entry(302)])).toBe(false);
    expect(offersStart([])).toBe(false);
  });
});
