import { describe, expect, it } from 'vitest';
import { identityForIds } from './identity';
import { checkInstallPath } from './install-path';
import { toggleEntry } from './selection';

describe('installation path', () => {
  it.each([
    ['C:\\VELK', null],
    ['c:\\VELK\\', null],
    ['D:\\Program Files (x86)\\VELK Lumora', null],
    ['Z:\\a\\b\\c', null],
    ['', 'WARN.NO_CHOOSE_PAHT'],
    ['   ', 'WARN.INVALID_PATH'],
    ['C:', 'WARN.INVALID_PATH'],
    ['C:VELK', 'WARN.INVALID_PATH'],
    ['C:\\a/b', 'WARN.INVALID_PATH'],
    ['C:/VELK', 'WARN.INVALID_PATH'],
    ['\\\\server\\share\\VELK', 'WARN.INVALID_PATH'],
    ['VELK\\sub', 'WARN.INVALID_PATH'],
    [' C:\\VELK', 'WARN.INVALID_PATH'],
    ['C:\\\\VELK', 'WARN.INVALID_PATH'],
    ['C:\\VE*LK', 'WARN.INVALID_PATH'],
    ['C:\\a:b', 'WARN.INVALID_PATH'],
    ['C:\\VELK\n', 'WARN.INVALID_PATH'],
    ['1:\\VELK', 'WARN.INVALID_PATH'],
    ['C:\\', 'WARN.CAN_NOT_ROOT_PATH'],
    ['e:\\', 'WARN.CAN_NOT_ROOT_PATH'],
  ])('%j gives %s', (path, warning) => {
    expect(checkInstallPath(path)).toBe(warning);
  });
});

describe('identity of a set of products', () => {
  it.each([
    [[61, 191, 221], '2'],
    [[221, 191], '2'],
    [[221, 3], '1'],
    [[3, 61], '-1'],
    [[], '-1'],
  ])('%j stores %s', (ids, identity) => {
    expect(identityForIds(ids)).toBe(identity);
  });
});

describe('selection', () => {
  it('toggles only the entry clicked, even when an id occurs twice', () => {
    const list = [
      { id: 5, selected: true },
      { id: 5, selected: true },
      { id: 6, selected: false },
    ];
    expect(toggleEntry(list, 1)).toEqual([
      { id: 5, selected: true },
      { id: 5, selected: false },
      { id: 6, selected: false },
    ]);
    expect(list[1].selected).toBe(true);
  });
});
