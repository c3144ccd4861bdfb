import { useCallback, useEffect, useRef } from 'react';
import { onUiLanguageChange } from '../i18n';
import { latestOnly, type LatestOnly, type Ticket } from './latest-only';
import { useLatest } from './use-latest';

export interface NewestLoadOptions {
  // The load waits until this turns true (for example until the run's mode is known).
  enabled?: boolean;
  // Whether a change of the UI language loads again (names and descriptions come in it).
  followUiLanguage?: boolean;
}

// Runs `load` once the page is there (and enabled), again on each UI-language change when
// asked to, and whenever the returned `reload` is called (a retry). Each run gets a ticket
// of one shared guard: only the newest run may change the page, and none once the page has
// gone. `load` must catch its own failures; it always sees the page's newest state.
export function useNewestLoad(
  load: (ticket: Ticket) => Promise<void>,
  { enabled = true, followUiLanguage = false }: NewestLoadOptions = {},
): () => void {
  const latestLoad = useLatest(load);
  const guard = useRef<LatestOnly | null>(null);

  const reload = useCallback(() => {
    const current = guard.current;
    if (current !== null) void latestLoad.current(current.next());
  }, [latestLoad]);

  useEffect(() => {
    if (!enabled) return;
    const own = latestOnly();
    guard.current = own;
    reload();
    const unsubscribe = followUiLanguage ? onUiLanguageChange(reload) : () => undefined;
    return () => {
      own.close();
      if (guard.current === own) guard.current = null;
      unsubscribe();
    };
  }, [enabled, followUiLanguage, reload]);

  return reload;
}
