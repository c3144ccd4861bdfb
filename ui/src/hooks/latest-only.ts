// The guard against stale answers: requests of one kind each take a ticket, and only the
// newest ticket may change the page; once the guard is closed (the page has gone) none may.
// A slow answer to an older request is dropped however late it comes.

export interface Ticket {
  // This is the newest request and the page is still there: its answer may land.
  isCurrent(): boolean;
  // The page is still there, whether or not a newer request has started since.
  isOpen(): boolean;
}

export interface LatestOnly {
  // A ticket for a new request; every earlier ticket stops being current.
  next(): Ticket;
  // The page has gone: no ticket is current or open any more.
  close(): void;
}

export function latestOnly(): LatestOnly {
  let newest = 0;
  let closed = false;
  return {
    next() {
      const own = ++newest;
      return {
        isCurrent: () => !closed && own === newest,
        isOpen: () => !closed,
      };
    },
    close() {
      closed = true;
    },
  };
}
