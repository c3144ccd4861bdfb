import { describe, expect, it } from 'vitest';
import type { SoftwareInstallInfo } from '../../shell/commands';
import { offersStart } from './success-rules';

const entry = (id: number) => ({ id }) as SoftwareInstallInfo;

describe('finish page offer', () => {
  it('offers the start only for a package with a main application', () => {
    expect(offersStart([entry(301), entry(221)])).toBe(true);
    expect(offersStart([entry(191)])).toBe(true);
    expect(offersStart([entry(301), entry(302)])).toBe(false);
    expect(offersStart([])).toBe(false);
  });
});
