import { act, renderHook } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { identityForIds } from './identity-rule';
import { checkInstallPath } from './path-rules';
import { badgeFor, toggleEntry } from './software-card';
import { useDebouncedClick } from './use-debounced-click';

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

describe('install click', () => {
  afterEach(() => {
    vi.useRealTimers();
  });

  it('runs the first click and drops clicks closer than a second to the previous one', () => {
    vi.useFakeTimers();
    const handler = vi.fn();
    const { result } = renderHook(() => useDebouncedClick(handler));
    const clickAt = (ms: number) => {
      act(() => {
        vi.advanceTimersByTime(ms);
        result.current();
      });
    };
    clickAt(0);
    clickAt(300);
    // 900 ms after the dropped click: still too close, and nothing runs late.
    clickAt(900);
    expect(handler).toHaveBeenCalledTimes(1);
    act(() => {
      vi.advanceTimersByTime(5000);
    });
    expect(handler).toHaveBeenCalledTimes(1);
    clickAt(0);
    expect(handler).toHaveBeenCalledTimes(2);
    clickAt(1500);
    expect(handler).toHaveBeenCalledTimes(3);
  });

  it('calls the newest handler', () => {
    vi.useFakeTimers();
    const calls: string[] = [];
    const { result, rerender } = renderHook(({ name }) => useDebouncedClick(() => calls.push(name)), {
      initialProps: { name: 'first' },
    });
    rerender({ name: 'second' });
    act(() => result.current());
    expect(calls).toEqual(['second']);
  });
});
