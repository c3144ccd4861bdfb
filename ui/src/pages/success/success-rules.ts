// Whether the finish page offers to start a main application.
import { CLINIC_ID, LAB_ID, type SoftwareInstallInfo } from '../../shell/commands';

export function offersStart(list: SoftwareInstallInfo[] | null | undefined): boolean {
  return Array.isArray(list) && list.some((entry) => entry?.id === LAB_ID || entry?.id === CLINIC_ID);
}
