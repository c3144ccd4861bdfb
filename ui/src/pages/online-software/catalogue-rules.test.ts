import { describe, expect, it } from 'vitest';
import type { CatalogueProduct } from '../../cloud/api';
import { buildCards, compareCards, downloadItem, overridesFrom, sortDownloadItems } from './catalogue-rules';

const product = (id: number, extra: Partial<CatalogueProduct> = {}): CatalogueProduct => ({
  id,
  name: `P${id}`,
  smallIntroduce: `about ${id}`,
  logo: `https://cloud/logos/${id}.svg`,
  versionName: `${id}.0`,
  packageUrl: `https://cloud/packages/${id}.zip`,
  isMust: id === 221,
  ...extra,
});

describe('cards from the catalogue', () => {
  it('locks, labels and preselects by the locked ids and the install status', () => {
    const cards = buildCards([product(61), product(221), product(3), product(191)], [221], new Map(), {
      '221': false,
      '61': true,
      '3': false,
      '191': true,
    });
    expect(cards.map(({ id, labelType, selected, disabled }) => ({ id, labelType, selected, disabled }))).toEqual([
      { id: 221, labelType: 2, selected: true, disabled: true },
      { id: 191, labelType: 1, selected: false, disabled: false },
      { id: 3, labelType: 2, selected: true, disabled: false },
      { id: 61, labelType: 1, selected: false, disabled: false },
    ]);
    expect(cards[0]).toMatchObject({
      name: 'P221',
      desc: 'about 221',
      icon: 'https://cloud/logos/221.svg',
      version: '221.0',
    });
  });

  it('keeps a locked product selected even when it is installed, and reads a missing status as not installed', () => {
    const [card] = buildCards([product(61)], [61], new Map(), { '61': true });
    expect(card).toMatchObject({ labelType: 1, selected: true, disabled: true });
    const [unknown] = buildCards([product(7)], [], new Map(), {});
    expect(unknown).toMatchObject({ labelType: 2, selected: true, disabled: false });
  });

  it('shows the package description version where it gives one', () => {
    const overrides = overridesFrom([
      { id: 61, version: '9.9.9', package: 'https://mirror/quince.zip' },
      { id: 3, version: '', package: 'https://mirror/spruce.zip' },
    ]);
    const cards = buildCards([product(61), product(3), product(9)], [61, 3], overrides, {});
    expect(cards.map((card) => [card.id, card.version])).toEqual([
      [3, ''],
      [61, '9.9.9'],
      [9, '9.0'],
    ]);
  });
});

describe('card order', () => {
  const card = (id: number, disabled = false) => ({ id, disabled });
  it.each([
    ['a locked card before an open main application', card(61, true), card(221), -1],
    ['a main application before any other open card', card(3), card(191), 1],
    ['191 before 221', card(221), card(191), 1],
    ['among locked cards, main applications first', card(3, true), card(221, true), 1],
    ['otherwise the smaller id', card(9), card(61), -1],
  ])('%s', (_, a, b, sign) => {
    expect(Math.sign(compareCards(a, b))).toBe(sign);
    expect(Math.sign(compareCards(b, a))).toBe(-sign);
  });
});

describe('download items', () => {
  it('take version and package from the override and the rest from the product', () => {
    expect(downloadItem(product(221), { version: '3.6.1', package: 'https://mirror/lab.zip' })).toEqual({
      id: 221,
      logo: 'https://cloud/logos/221.svg',
      name: 'P221',
      version: '3.6.1',
      package: 'https://mirror/lab.zip',
      isMust: true,
    });
    expect(downloadItem(product(61))).toEqual({
      id: 61,
      logo: 'https://cloud/logos/61.svg',
      name: 'P61',
      version: '61.0',
      package: 'https://cloud/packages/61.zip',
      isMust: false,
    });
  });

  it('sort the main applications first, then by id, without regard to locks', () => {
    const items = [61, 221, 3, 191].map((id) => downloadItem(product(id)));
    expect(sortDownloadItems(items).map((item) => item.id)).toEqual([191, 221, 3, 61]);
    expect(items.map((item) => item.id)).toEqual([61, 221, 3, 191]);
  });
});
