import { describe, expect, it } from 'vitest';
import { identityForIds } from '../../rules/identity';
import { skipShownFor } from './skip-rule';

const INSTALLED = 1;
const NOT_INSTALLED = 2;

// Skip's visibility and the identity it stores are judged on different entries: the first
// main application for the one, every id in the list for the other.
describe('Skip', () => {
  it.each([
    ['no main application', [{ id: 61, labelType: NOT_INSTALLED }], true, '-1'],
    ['an empty list', [], true, '-1'],
    [
      '221 installed, no 191',
      [
        { id: 221, labelType: INSTALLED },
        { id: 3, labelType: NOT_INSTALLED },
      ],
      true,
      '1',
    ],
    ['221 not installed', [{ id: 221, labelType: NOT_INSTALLED }], false, '1'],
    [
      '191 installed, 221 not',
      [
        { id: 191, labelType: INSTALLED },
        { id: 221, labelType: NOT_INSTALLED },
      ],
      true,
      '2',
    ],
    [
      '221 installed, 191 not',
      [
        { id: 221, labelType: INSTALLED },
        { id: 191, labelType: NOT_INSTALLED },
      ],
      true,
      '2',
    ],
    [
      '191 not installed first',
      [
        { id: 3, labelType: INSTALLED },
        { id: 191, labelType: NOT_INSTALLED },
      ],
      false,
      '2',
    ],
  ])('%s: shown %s, stores %s', (_, list, shown, identity) => {
    expect(skipShownFor(list)).toBe(shown);
    expect(identityForIds(list.map((entry) => entry.id))).toBe(identity);
  });
});
