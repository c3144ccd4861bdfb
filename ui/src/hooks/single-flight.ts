// One run at a time: while a run of the action is in flight, further calls do nothing and
// get the running promise back. A double click therefore sends one request. A run that
// ends in a result `staysClosed` accepts (the page it belongs to has moved on) keeps the
// flight closed for good; any other end, a failure included, lets the action be tried
// again.
export function singleFlight<Args extends unknown[], T>(
  action: (...args: Args) => Promise<T>,
  staysClosed: (result: T) => boolean = () => false,
) {
  let running: Promise<T> | null = null;
  const run = (...args: Args): { started: boolean; done: Promise<T> } => {
    if (running) return { started: false, done: running };
    const done = (async () => {
      let result: T;
      try {
        result = await action(...args);
      } catch (error) {
        running = null;
        throw error;
      }
      if (!staysClosed(result)) running = null;
      return result;
    })();
    running = done;
    return { started: true, done };
  };
  return { run, isRunning: () => running !== null };
}
