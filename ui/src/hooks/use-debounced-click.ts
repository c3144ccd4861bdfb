import debounce from 'lodash.debounce';
import { useEffect, useMemo } from 'react';
import { useLatest } from './use-latest';

export const INSTALL_CLICK_WAIT_MS = 1000;

// A click handler that runs on the first click and ignores every click that follows the
// previous one (run or ignored) by less than `wait` ms; nothing runs afterwards. It always
// calls the latest `handler`, so the page's current state is what it sees.
export function useDebouncedClick(handler: () => void, wait = INSTALL_CLICK_WAIT_MS): () => void {
  const latest = useLatest(handler);
  const debounced = useMemo(
    () => debounce(() => latest.current(), wait, { leading: true, trailing: false }),
    [latest, wait],
  );
  useEffect(() => () => debounced.cancel(), [debounced]);
  return debounced;
}
