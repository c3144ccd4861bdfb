import { isMainApplication } from '../../rules/identity';
import { LabelType, type SoftwareInstallInfo } from '../../shell/commands';

// Skip is offered when the list has no main application, or when the first main application
// in list order is installed already.
export function skipShownFor(list: readonly Pick<SoftwareInstallInfo, 'id' | 'labelType'>[]): boolean {
  const main = list.find((entry) => isMainApplication(entry.id));
  return main === undefined || main.labelType === LabelType.INSTALLED;
}
