import { act, renderHook } from '@testing-library/react';
import { useState } from 'react';
import { afterEach, describe, expect, it } from 'vitest';
import { DEFAULT_UI_LANGUAGE, setUiLanguage } from '../i18n';
import { latestOnly } from './latest-only';
import { useNewestLoad, type NewestLoadOptions } from './use-newest-load';

describe('latestOnly', () => {
  it('keeps only the newest ticket current, and none once closed', () => {
    const guard = latestOnly();
    const first = guard.next();
    expect(first.isCurrent()).toBe(true);
    const second = guard.next();
    expect([first.isCurrent(), second.isCurrent()]).toEqual([false, true]);
    // A newer request does not close the page for the older one.
    expect(first.isOpen()).toBe(true);
    guard.close();
    expect([first.isCurrent(), second.isCurrent(), first.isOpen(), second.isOpen()]).toEqual([
      false,
      false,
      false,
      false,
    ]);
    expect(guard.next().isCurrent()).toBe(false);
  });

  it('keeps guards apart', () => {
    const one = latestOnly();
    const other = latestOnly();
    const ticket = one.next();
    other.next();
    other.close();
    expect(ticket.isCurrent()).toBe(true);
  });
});

// A page that shows what its loads answered (and notes each answer that landed); each load
// waits until the test answers it.
function usePageShowing(options?: NewestLoadOptions) {
  const [shown, setShown] = useState('nothing');
  const [answers] = useState(() => [] as Array<(text: string) => void>);
  const [landed] = useState(() => [] as string[]);
  const reload = useNewestLoad(
    (ticket) =>
      new Promise<void>((done) => {
        answers.push((text) => {
          if (!ticket.isCurrent()) return done();
          landed.push(text);
          setShown(text);
          done();
        });
      }),
    options,
  );
  return { shown, answers, landed, reload };
}

describe('useNewestLoad', () => {
  afterEach(async () => {
    await act(() => setUiLanguage(DEFAULT_UI_LANGUAGE));
  });

  it('drops a late answer to a load that a newer one replaced', async () => {
    const { result } = renderHook(() => usePageShowing());
    expect(result.current.answers).toHaveLength(1);
    act(() => result.current.reload());
    expect(result.current.answers).toHaveLength(2);
    const [first, second] = result.current.answers;
    act(() => second('second'));
    act(() => first('first, late'));
    expect(result.current.shown).toBe('second');
    expect(result.current.landed).toEqual(['second']);
  });

  it('loads again on a UI-language change only when asked to', async () => {
    const following = renderHook(() => usePageShowing({ followUiLanguage: true }));
    const still = renderHook(() => usePageShowing());
    await act(() => setUiLanguage('zh'));
    expect(following.result.current.answers).toHaveLength(2);
    expect(still.result.current.answers).toHaveLength(1);
    act(() => following.result.current.answers[0]('in English, late'));
    act(() => following.result.current.answers[1]('in Chinese'));
    expect(following.result.current.shown).toBe('in Chinese');
  });

  it('waits until enabled, and lands nothing after the page has gone', () => {
    const { result, rerender, unmount } = renderHook(({ enabled }) => usePageShowing({ enabled }), {
      initialProps: { enabled: false },
    });
    expect(result.current.answers).toHaveLength(0);
    rerender({ enabled: true });
    expect(result.current.answers).toHaveLength(1);
    const { answers, landed, reload } = result.current;
    unmount();
    answers[0]('after unmount');
    expect(landed).toEqual([]);
    // A retry asked for after the page has gone starts nothing.
    reload();
    expect(answers).toHaveLength(1);
  });
});
