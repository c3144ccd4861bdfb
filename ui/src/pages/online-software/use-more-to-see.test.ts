import { describe, expect, it } from 'vitest';
import { moreToSee } from './use-more-to-see';

// A grid window of 336 px over two rows (696 px of cards).
describe('where more of the grid lies', () => {
  it.each([
    ['at the top', 0, 696, 'below'],
    ['half a row down', 180, 696, 'below'],
    ['at the end', 360, 696, 'above'],
    ['at the end but for rounding', 359.5, 696, 'above'],
    ['everything fits', 0, 336, null],
  ])('%s', (_case, scrollTop, scrollHeight, more) => {
    expect(moreToSee(scrollTop, 336, scrollHeight)).toBe(more);
  });
});
