// The demo catalogue: products with English and Chinese texts, a logo and a package. A
// JSON file given with --catalogue replaces the built-in list; its entries have the same
// form as DEMO_PRODUCTS.

export const DEMO_PRODUCTS = [
  {
    id: 221,
    name: { en: 'VELK Lab', zh: 'VELK 技工所' },
    smallIntroduce: { en: 'Design and production for dental laboratories', zh: '面向技工所的设计与生产软件' },
    versionName: '3.5.0',
    package: 'velk-lab.zip',
    isMust: true,
    companions: [301, 302],
  },
  {
    id: 191,
    name: { en: 'VELK Clinic', zh: 'VELK 诊所' },
    smallIntroduce: { en: 'Chairside workflow for dental clinics', zh: '面向牙科诊所的椅旁工作流' },
    versionName: '2.8.1',
    package: 'velk-clinic.zip',
    isMust: true,
    companions: [301],
  },
  {
    id: 301,
    name: { en: 'VELK Scan', zh: 'VELK 扫描' },
    smallIntroduce: { en: 'Intraoral and model scanning', zh: '口内与模型扫描' },
    versionName: '1.12.0',
    package: 'velk-scan.zip',
    isMust: false,
    companions: [],
  },
  {
    id: 302,
    name: { en: 'VELK Design', zh: 'VELK 设计' },
    smallIntroduce: { en: 'Crown and bridge design', zh: '冠桥设计' },
    versionName: '4.0.2',
    package: 'velk-design.zip',
    isMust: false,
    companions: [],
  },
  {
    id: 303,
    name: { en: 'VELK Mill', zh: 'VELK 切削' },
    smallIntroduce: { en: 'Milling machine control', zh: '切削设备控制' },
    versionName: '2.1.0',
    package: 'velk-mill.exe',
    isMust: false,
    companions: [],
  },
];

const COLOURS = ['#0636F9', '#1CC78D', '#8E6CEF', '#F58E3B', '#E84393', '#3BB8F5'];

export function logoSvg(id, label) {
  const colour = COLOURS[Math.abs(Number(id)) % COLOURS.length];
  const initials = String(label).replace(/^VELK\s*/i, '').slice(0, 2).toUpperCase() || '?';
  return `<svg xmlns="http://www.w3.org/2000/svg" width="160" height="160" viewBox="0 0 160 160"><rect x="8" y="8" width="144" height="144" rx="32" fill="${colour}"/><text x="80" y="100" font-family="sans-serif" font-size="56" font-weight="bold" fill="#fff" text-anchor="middle">${initials.replace(/[<&>]/g, '')}</text></svg>`;
}

const text = (value, language) => (typeof value === 'string' ? value : (value?.[language] ?? value?.en ?? ''));

export function createCatalogue(products, publicBase) {
  const byId = new Map(products.map((p) => [Number(p.id), p]));

  // The product as the service hands it out, in the answer's language.
  const view = (product, language) => ({
    id: Number(product.id),
    name: text(product.name, language),
    smallIntroduce: text(product.smallIntroduce, language),
    logo: product.logo ?? `${publicBase()}/logos/${product.id}.svg`,
    versionName: product.versionName,
    packageUrl: product.packageUrl ?? `${publicBase()}/packages/${encodeURIComponent(product.package)}`,
    isMust: Boolean(product.isMust),
  });

  const inOrder = (ids) => products.filter((p) => ids.has(Number(p.id)));

  return {
    // Exactly the products asked for, in catalogue order.
    byIds(ids, language) {
      return inOrder(new Set(ids.map(Number))).map((p) => view(p, language));
    },
    // The products asked for and the ones offered with them.
    combinationByIds(ids, language) {
      const wanted = new Set(ids.map(Number).filter((id) => byId.has(id)));
      for (const id of [...wanted]) for (const companion of byId.get(id).companions ?? []) wanted.add(Number(companion));
      return inOrder(wanted).map((p) => view(p, language));
    },
    // A release of a product: the product and its companions. An unknown product, or a
    // release the product lists as withdrawn, gives an empty list.
    combination({ productId, versionId }, language) {
      const product = byId.get(Number(productId));
      if (!product || (product.withdrawnReleases ?? []).includes(Number(versionId))) return [];
      return this.combinationByIds([product.id], language);
    },
    logo(id) {
      const product = byId.get(Number(id));
      return product ? logoSvg(product.id, text(product.name, 'en')) : null;
    },
  };
}

export const AREA_CODES = [
  { id: 1, name: 'China', internationalAreaCode: '86' },
  { id: 2, name: 'Hong Kong', internationalAreaCode: '852' },
  { id: 3, name: 'Macao', internationalAreaCode: '853' },
  { id: 4, name: 'Taiwan', internationalAreaCode: '886' },
  { id: 5, name: 'United States', internationalAreaCode: '1' },
  { id: 6, name: 'United Kingdom', internationalAreaCode: '44' },
  { id: 7, name: 'Germany', internationalAreaCode: '49' },
  { id: 8, name: 'France', internationalAreaCode: '33' },
  { id: 9, name: 'Italy', internationalAreaCode: '39' },
  { id: 10, name: 'Spain', internationalAreaCode: '34' },
  { id: 11, name: 'Japan', internationalAreaCode: '81' },
  { id: 12, name: 'Korea', internationalAreaCode: '82' },
  { id: 13, name: 'Russia', internationalAreaCode: '7' },
  { id: 14, name: 'Brazil', internationalAreaCode: '55' },
];
