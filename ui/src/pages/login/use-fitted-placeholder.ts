import { useLayoutEffect, type RefObject } from 'react';

export const PLACEHOLDER_FULL_SIZE = 16;
export const PLACEHOLDER_SMALLEST_SIZE = 12;

// The font size at which a placeholder `width` px wide at the full size fits into
// `available` px: the full size when it fits, smaller in tenths of a pixel when not, but
// never below the smallest readable size (the tooltip still holds the whole text).
export function fittedPlaceholderSize(width: number, available: number): number {
  if (width <= available || width <= 0 || available <= 0) return PLACEHOLDER_FULL_SIZE;
  const fitted = Math.floor((PLACEHOLDER_FULL_SIZE * available * 10) / width) / 10;
  return Math.max(PLACEHOLDER_SMALLEST_SIZE, fitted);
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

// Shrinks the input's placeholder until it fits the field (a long English hint in a narrow
// field would otherwise be cut off mid-word). It measures again when the field's width
// changes (an area code appearing in front of it) and once the page's fonts have loaded.
export function useFittedPlaceholder(inputRef: RefObject<HTMLInputElement | null>, placeholder: string): void {
  useLayoutEffect(() => {
    const input = inputRef.current;
    if (!input) return;
    const fit = () => {
      const width = textWidth(placeholder, input);
      const size = fittedPlaceholderSize(width, input.clientWidth);
      input.style.setProperty('--placeholder-size', `${size}px`);
    };
    fit();
    let alive = true;
    void document.fonts?.ready.then(() => alive && fit());
    const observer = typeof ResizeObserver === 'undefined' ? null : new ResizeObserver(fit);
    observer?.observe(input);
    return () => {
      alive = false;
      observer?.disconnect();
    };
  }, [inputRef, placeholder]);
}
