import { useCallback, useState } from 'react';
import { useLatest } from './use-latest';
import { singleFlight } from './single-flight';

// How a button's action ended: the page has moved on (it navigated, switched view or
// closed the window), or it stays and the action may be tried again. An action that
// returns nothing stays.
export type ActionEnd = 'moved-on' | 'stays';

// An action for a button: a second call while the first runs does nothing, and `busy` says
// when to show the button's busy state. After an action that moved on, the button stays
// busy and takes no further run until the page is gone: the new page may take a moment
// to replace this one, and a double click whose first click the service answered fast
// must not log in (or install) twice. It always calls the latest `action`, so the page's
// current fields are what it sees.
export function useBusyAction<Args extends unknown[]>(action: (...args: Args) => Promise<ActionEnd | void>) {
  const latest = useLatest(action);
  const [busy, setBusy] = useState(false);
  const [flight] = useState(() =>
    singleFlight<Args, ActionEnd | void>(
      async (...args) => {
        setBusy(true);
        let end: ActionEnd | void = 'stays';
        try {
          end = await latest.current(...args);
          return end;
        } finally {
          if (end !== 'moved-on') setBusy(false);
        }
      },
      (end) => end === 'moved-on',
    ),
  );
  const run = useCallback((...args: Args) => flight.run(...args).done, [flight]);
  return { run, busy };
}
