import { describe, expect, it } from 'vitest';
import { fitPlaceholder } from './use-fitted-placeholder';

describe('placeholder fit', () => {
  it.each([
    ['fits: full size', 300, 448, { size: 16, lines: 1 }],
    ['exactly fits', 448, 448, { size: 16, lines: 1 }],
    ['a little too long: one line, smaller, in tenths', 540, 448, { size: 13.2, lines: 1 }],
    ['far too long for one line: two lines', 540, 288, { size: 15.3, lines: 2 }],
    ['too long even for two lines: two lines at the smallest size', 900, 288, { size: 12, lines: 2 }],
    ['not measured (no layout): full size', 0, 0, { size: 16, lines: 1 }],
  ])('%s', (_case, width, available, fit) => {
    expect(fitPlaceholder(width, available)).toEqual(fit);
  });
});
