// antd asks for media queries, which jsdom lacks: a stand-in under which no query matches.
// Test files that render antd components install it before their first render.
export function installMatchMedia() {
  if (typeof window.matchMedia === 'function') return;
  window.matchMedia = (query: string) => ({
    matches: false,
    media: query,
    onchange: null,
    addListener: () => undefined,
    removeListener: () => undefined,
    addEventListener: () => undefined,
    removeEventListener: () => undefined,
    dispatchEvent: () => false,
  });
}
