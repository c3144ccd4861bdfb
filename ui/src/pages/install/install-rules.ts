// What the install page reads from the core's progress lists.
import { isMainApplication } from '../../rules/identity';
import { CLINIC_ID, LAB_ID, type InstallItem } from '../../shell/commands';

// Done only with items, and every one of them installed.
export function isDone(items: readonly Pick<InstallItem, 'isOk'>[]): boolean {
  return items.length > 0 && items.every((item) => item.isOk);
}

// The first running item's name; with none running the previous name stays.
export function runningNameOf(items: readonly Pick<InstallItem, 'name' | 'running'>[], previous: string): string {
  return items.find((item) => item.running)?.name ?? previous;
}

// Whether a main application is among the install ids, so that one can be started.
export function includesMainApplication(ids: readonly number[]): boolean {
  return ids.some(isMainApplication);
}

// The application "Start Using Now" starts: the clinic application when it was installed,
// else the laboratory application.
export function applicationToStart(ids: readonly number[]): number {
  return ids.includes(CLINIC_ID) ? CLINIC_ID : LAB_ID;
}
