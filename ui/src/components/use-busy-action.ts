import { useCallback, useRef, useState } from 'react';
import { singleFlight } from './single-flight';

// An action for a button: a second call while the first runs does nothing, and `busy` says
// when to show the button's busy state. It always calls the latest `action`, so the page's
// current fields are what it sees.
export function useBusyAction<Args extends unknown[], T>(action: (...args: Args) => Promise<T>) {
  const latest = useRef(action);
  latest.current = action;
  const [busy, setBusy] = useState(false);
  const flight = useRef<ReturnType<typeof singleFlight<Args, T>> | null>(null);
  flight.current ??= singleFlight<Args, T>(async (...args) => {
    setBusy(true);
    try {
      return await latest.current(...args);
    } finally {
      setBusy(false);
    }
  });
  const run = useCallback((...args: Args) => flight.current!.run(...args).done, []);
  return { run, busy };
}
