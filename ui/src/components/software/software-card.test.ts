import { describe, expect, it } from 'vitest';
import { badgeFor } from './software-card';

describe('software card', () => {
  it.each([
    [1, 'LBAEL.INSTALLED', 'installed'],
    [2, 'LBAEL.NOT_INSTALLED', 'plain'],
    [3, 'LABEL.WILL_INSTALL', 'will-install'],
    [0, 'LBAEL.NOT_INSTALLED', 'plain'],
    [7, 'LBAEL.NOT_INSTALLED', 'plain'],
  ])('label type %i shows %s', (labelType, key, tone) => {
    expect(badgeFor(labelType)).toEqual({ key, tone });
  });

  it('shows no badge for a recommendation', () => {
    expect(badgeFor(4)).toBeNull();
  });
});
