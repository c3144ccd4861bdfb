import { describe, expect, it } from 'vitest';
import { applicationToStart, includesMainApplication, isDone, runningNameOf } from './install-rules';

const item = (isOk: boolean, running = false, name = '') => ({ isOk, running, name });

describe('done', () => {
  it.each([
    ['every item installed', [item(true), item(true)], true],
    ['one item still open', [item(true), item(false)], false],
    ['no items at all', [], false],
  ])('%s: %s', (_, items, done) => {
    expect(isDone(items)).toBe(done);
  });
});

describe('running name', () => {
  it('is the first running item, and stays when none runs', () => {
    expect(runningNameOf([item(true, false, 'A'), item(false, true, 'B'), item(false, true, 'C')], 'A')).toBe('B');
    expect(runningNameOf([item(true, false, 'A'), item(true, false, 'B')], 'B')).toBe('B');
    expect(runningNameOf([], '')).toBe('');
  });
});

describe('starting the main application', () => {
  it.each([
    [[221, 191, 3], 191],
    [[3, 221], 221],
  ])('from %j starts %i', (ids, id) => {
    expect(includesMainApplication(ids)).toBe(true);
    expect(applicationToStart(ids)).toBe(id);
  });

  it('is not offered without a main application', () => {
    expect(includesMainApplication([3, 61])).toBe(false);
  });
});
