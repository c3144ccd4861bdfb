import { useLayoutEffect, useState, type RefObject } from 'react';

export const PLACEHOLDER_FULL_SIZE = 16;
// Below this a one-line hint is too small to read: it takes two lines instead.
export const PLACEHOLDER_ONE_LINE_SMALLEST = 13;
export const PLACEHOLDER_SMALLEST = 12;
// Words break where they may, so two lines hold a little less than twice one.
const TWO_LINES_SHARE = 1.8;

export interface PlaceholderFit {
  size: number;
  lines: 1 | 2;
}

const tenths = (size: number) => Math.floor(size * 10) / 10;

// How a hint `width` px wide at the full size goes into `available` px: whole at the full
// size when it fits, else on one line a little smaller, else on two lines (never below the
// smallest size; the tooltip still holds the whole text).
export function fitPlaceholder(width: number, available: number): PlaceholderFit {
  if (width <= available || width <= 0 || available <= 0) return { size: PLACEHOLDER_FULL_SIZE, lines: 1 };
  const oneLine = tenths((PLACEHOLDER_FULL_SIZE * available) / width);
  if (oneLine >= PLACEHOLDER_ONE_LINE_SMALLEST) return { size: oneLine, lines: 1 };
  const twoLines = tenths((PLACEHOLDER_FULL_SIZE * available * TWO_LINES_SHARE) / width);
  return { size: Math.min(PLACEHOLDER_FULL_SIZE, Math.max(PLACEHOLDER_SMALLEST, twoLines)), lines: 2 };
}

// The text's width at the full size in the input's font, measured by a hidden copy.
function textWidth(text: string, input: HTMLInputElement): number {
  const style = getComputedStyle(input);
  const probe = document.createElement('span');
  probe.style.cssText = 'position:absolute;visibility:hidden;white-space:pre;left:-9999px;top:0';
  probe.style.fontFamily = style.fontFamily;
  probe.style.fontWeight = style.fontWeight;
  probe.style.fontStyle = style.fontStyle;
  probe.style.fontSize = `${PLACEHOLDER_FULL_SIZE}px`;
  probe.textContent = text;
  document.body.append(probe);
  const width = probe.getBoundingClientRect().width;
  probe.remove();
  return width;
}

// How the input's hint fits its field (a long English hint in a narrow field would
// otherwise be cut off mid-word). It measures again when the field's width changes (an
// area code appearing in front of it) and once the page's fonts have loaded.
export function useFittedPlaceholder(inputRef: RefObject<HTMLInputElement | null>, placeholder: string) {
  const [fit, setFit] = useState<PlaceholderFit>({ size: PLACEHOLDER_FULL_SIZE, lines: 1 });
  useLayoutEffect(() => {
    const input = inputRef.current;
    if (!input) return;
    const measure = () => {
      const next = fitPlaceholder(textWidth(placeholder, input), input.clientWidth);
      setFit((current) => (current.size === next.size && current.lines === next.lines ? current : next));
    };
    measure();
    let alive = true;
    void document.fonts?.ready.then(() => alive && measure());
    const observer = typeof ResizeObserver === 'undefined' ? null : new ResizeObserver(measure);
    observer?.observe(input);
    return () => {
      alive = false;
      observer?.disconnect();
    };
  }, [inputRef, placeholder]);
  return fit;
}
