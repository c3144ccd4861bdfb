// How catalogue products become cards and download items on the online selection page.
import { isMainApplication } from '../../rules/identity';
import type { SoftwareCardEntry } from '../../components/software/software-card';
import type { CatalogueProduct } from '../../cloud/api';
import { LabelType, type NeedInstallSoftware, type OnlineInstallSoftware } from '../../shell/commands';

export type Overrides = ReadonlyMap<number, Pick<NeedInstallSoftware, 'version' | 'package'>>;
export type InstallStatus = Readonly<Record<string, boolean>>;

export interface CatalogueCard extends SoftwareCardEntry {
  disabled: boolean;
}

export function overridesFrom(needs: readonly NeedInstallSoftware[]): Overrides {
  return new Map(needs.map((need) => [need.id, need]));
}

// Locked products are always installed; an installed product that is not locked starts
// unselected, everything else starts selected.
export function cardFromProduct(
  product: CatalogueProduct,
  locked: ReadonlySet<number>,
  overrides: Overrides,
  status: InstallStatus,
): CatalogueCard {
  const installed = status[String(product.id)] === true;
  const isLocked = locked.has(product.id);
  return {
    id: product.id,
    name: product.name,
    desc: product.smallIntroduce,
    icon: product.logo,
    version: overrides.get(product.id)?.version ?? product.versionName,
    labelType: installed ? LabelType.INSTALLED : LabelType.NOT_INSTALLED,
    selected: isLocked || !installed,
    disabled: isLocked,
  };
}

// Locked cards first, then the main applications, then by id.
export function compareCards(
  a: Pick<CatalogueCard, 'id' | 'disabled'>,
  b: Pick<CatalogueCard, 'id' | 'disabled'>,
): number {
  if (a.disabled !== b.disabled) return a.disabled ? -1 : 1;
  return compareByMainThenId(a, b);
}

export function compareByMainThenId(a: { id: number }, b: { id: number }): number {
  const aMain = isMainApplication(a.id);
  if (aMain !== isMainApplication(b.id)) return aMain ? -1 : 1;
  return a.id - b.id;
}

export function buildCards(
  products: readonly CatalogueProduct[],
  locked: Iterable<number>,
  overrides: Overrides,
  status: InstallStatus,
): CatalogueCard[] {
  const lockedIds = new Set(locked);
  return products.map((product) => cardFromProduct(product, lockedIds, overrides, status)).sort(compareCards);
}

// What the core downloads and installs for one product; the package description's version
// and package address win over the catalogue's.
export function downloadItem(
  product: CatalogueProduct,
  override?: Pick<NeedInstallSoftware, 'version' | 'package'>,
): OnlineInstallSoftware {
  return {
    id: product.id,
    logo: product.logo,
    name: product.name,
    version: override?.version ?? product.versionName,
    package: override?.package ?? product.packageUrl,
    isMust: product.isMust,
  };
}

export function sortDownloadItems(items: readonly OnlineInstallSoftware[]): OnlineInstallSoftware[] {
  return [...items].sort(compareByMainThenId);
}
