import { useLayoutEffect, useState, type RefObject } from 'react';

// Where a scrolling area holds more than it shows: below while it is not at its end, above
// once it is (a pixel of rounding spared), nowhere when everything fits.
export type MoreToSee = 'below' | 'above' | null;

export function moreToSee(scrollTop: number, clientHeight: number, scrollHeight: number): MoreToSee {
  if (scrollTop + clientHeight < scrollHeight - 1) return 'below';
  return scrollTop > 1 ? 'above' : null;
}

// Follows a scrolling area whose scroll bar is hidden, so the page can say where more of it
// lies. `content` changes whenever what the area holds does.
export function useMoreToSee(ref: RefObject<HTMLElement | null>, content: unknown): MoreToSee {
  const [more, setMore] = useState<MoreToSee>(null);
  useLayoutEffect(() => {
    const area = ref.current;
    if (!area) return;
    const update = () => setMore(moreToSee(area.scrollTop, area.clientHeight, area.scrollHeight));
    update();
    area.addEventListener('scroll', update, { passive: true });
    const observer = typeof ResizeObserver === 'undefined' ? null : new ResizeObserver(update);
    observer?.observe(area);
    return () => {
      area.removeEventListener('scroll', update);
      observer?.disconnect();
    };
  }, [ref, content]);
  return more;
}
