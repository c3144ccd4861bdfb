import { beforeEach, describe, expect, it } from 'vitest';
import { readIdentity, readLoginToken, writeIdentity, writeIdentityIfNone, writeLogin } from './storage';

beforeEach(() => {
  sessionStorage.clear();
  localStorage.clear();
});

describe('identity in the session store', () => {
  it('is written under "identity", and only the first judgement of a run sticks', () => {
    writeIdentityIfNone('1');
    writeIdentityIfNone('2');
    expect(sessionStorage.getItem('identity')).toBe('1');
    expect(localStorage.length).toBe(0);
    writeIdentity('-1');
    expect(sessionStorage.getItem('identity')).toBe('-1');
  });

  it.each([
    [null, -1],
    ['-1', -1],
    ['1', 1],
    ['2', 2],
    // Damaged values read as none rather than NaN (null on the wire) or a guess.
    ['', -1],
    ['abc', -1],
    [' 1', -1],
    ['1.0', -1],
    ['0', -1],
  ])('%j reads as %d', (stored, identity) => {
    if (stored !== null) sessionStorage.setItem('identity', stored);
    expect(readIdentity()).toBe(identity);
  });
});

describe('login in the local store', () => {
  it('is written under "userInfo" with the account trimmed, and its token read back', () => {
    writeLogin('  demo@velk.test ', 'abc');
    expect(JSON.parse(localStorage.getItem('userInfo')!)).toEqual({ account: 'demo@velk.test', token: 'abc' });
    expect(sessionStorage.length).toBe(0);
    expect(readLoginToken()).toBe('abc');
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
  ])('%j gives the token %j', (stored, token) => {
    if (stored !== null) localStorage.setItem('userInfo', stored);
    expect(readLoginToken()).toBe(token);
  });
});
