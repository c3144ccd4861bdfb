import { describe, expect, it } from 'vitest';
import { installLanguageFromSystem, INSTALL_LANGUAGES } from './install-languages';
import { isBlockedKey, isBlockedMouseButton } from './input-blocking';

describe('installation language from the system language', () => {
  it.each([
    ['zh-HK', 'zht'],
    ['zh-TW', 'zht'],
    ['zh-Hant-CN', 'zht'],
    ['ZH-MO', 'zht'],
    ['zh-SG', 'zh'],
    ['zh-CN', 'zh'],
    ['zh', 'zh'],
    ['pt-BR', 'pt'],
    ['ja-JP', 'ja'],
    ['RU', 'ru'],
    ['nl-NL', 'en'],
    ['en-US', 'en'],
    ['', 'en'],
  ])('%s presets %s', (tag, expected) => {
    expect(installLanguageFromSystem(tag)).toBe(expected);
  });

  it('offers eleven languages, Simplified Chinese first', () => {
    expect(INSTALL_LANGUAGES.map((l) => l.value)).toEqual([
      'zh',
      'zht',
      'en',
      'ko',
      'de',
      'fr',
      'pt',
      'ja',
      'es',
      'it',
      'ru',
    ]);
  });
});

describe('blocked input', () => {
  const key = (k: string, ctrlKey = false, shiftKey = false) => ({ key: k, ctrlKey, shiftKey });

  it.each([
    ['F3', key('F3')],
    ['F5', key('F5')],
    ['F7', key('F7')],
    ['F12', key('F12')],
    ['Ctrl+R', key('r', true)],
    ['Ctrl+Shift+R', key('R', true, true)],
    ['Ctrl+Shift+I', key('I', true, true)],
    ['Ctrl+Shift+i', key('i', true, true)],
  ])('swallows %s', (_, event) => {
    expect(isBlockedKey(event)).toBe(true);
  });

  it.each([
    ['Tab', key('Tab')],
    ['Shift+Tab', key('Tab', false, true)],
    ['R', key('r')],
    ['Ctrl+I', key('i', true)],
    ['F6', key('F6')],
    ['Ctrl+A', key('a', true)],
    ['Enter', key('Enter')],
  ])('lets %s through', (_, event) => {
    expect(isBlockedKey(event)).toBe(false);
  });

  it('swallows only the back and forward mouse buttons', () => {
    expect([0, 1, 2, 3, 4].map(isBlockedMouseButton)).toEqual([false, false, false, true, true]);
  });
});
