import { describe, expect, it } from 'vitest';
import { fittedPlaceholderSize } from './use-fitted-placeholder';

describe('placeholder size', () => {
  it.each([
    ['fits: full size', 300, 448, 16],
    ['exactly fits', 448, 448, 16],
    ['a little too long: smaller, in tenths', 540, 448, 13.2],
    ['far too long: never below the smallest size', 900, 448, 12],
    ['not measured (no layout): full size', 0, 0, 16],
  ])('%s', (_case, width, available, size) => {
    expect(fittedPlaceholderSize(width, available)).toBe(size);
  });
});
