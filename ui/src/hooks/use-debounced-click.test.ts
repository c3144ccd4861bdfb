import { act, renderHook } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { useDebouncedClick } from './use-debounced-click';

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
