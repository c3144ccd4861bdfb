// One run at a time: while a run of the action is in flight, further calls do nothing and
// get the running promise back. A double click therefore sends one request, and an action
// can be tried again once it has ended (either way).
export function singleFlight<Args extends unknown[], T>(action: (...args: Args) => Promise<T>) {
  let running: Promise<T> | null = null;
  const run = (...args: Args): { started: boolean; done: Promise<T> } => {
    if (running) return { started: false, done: running };
    const done = (async () => {
      try {
        return await action(...args);
      } finally {
        running = null;
      }
    })();
    running = done;
    return { started: true, done };
  };
  return { run, isRunning: () => running !== null };
}
