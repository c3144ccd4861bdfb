import { useCallback, useState } from 'react';
import { useLatest } from './use-latest';
import { singleFlight } from './single-flight';

// An action for a button: a second call while the first runs does nothing, and `busy` says
// when to show the button's busy state. It always calls the latest `action`, so the page's
// current fields are what it sees.
export function useBusyAction<Args extends unknown[], T>(action: (...args: Args) => Promise<T>) {
  const latest = useLatest(action);
  const [busy, setBusy] = useState(false);
  const [flight] = useState(() =>
    singleFlight<Args, T>(async (...args) => {
      setBusy(true);
      try {
        return await latest.current(...args);
      } finally {
        setBusy(false);
      }
    }),
  );
  const run = useCallback((...args: Args) => flight.run(...args).done, [flight]);
  return { run, busy };
}
