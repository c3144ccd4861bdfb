// Flips `selected` of the entry at the index; the other entries stay as they are.
export function toggleEntry<T extends { selected: boolean }>(list: readonly T[], index: number): T[] {
  return list.map((entry, at) => (at === index ? { ...entry, selected: !entry.selected } : entry));
}
