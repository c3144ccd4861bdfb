import { useLayoutEffect, useRef, type RefObject } from 'react';

// A ref that always holds the value of the newest committed render, for callbacks that live
// longer than one render (timers, single-flight actions, event handlers) and must see the
// page's current state. It is updated before the browser paints, so an event never meets
// an older value.
export function useLatest<T>(value: T): Readonly<RefObject<T>> {
  const latest = useRef(value);
  useLayoutEffect(() => {
    latest.current = value;
  });
  return latest;
}
