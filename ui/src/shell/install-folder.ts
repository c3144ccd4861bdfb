// The installation folder on its way into an install session. The core remembers the
// folder (set_install_path, kept in config.json for the next run) before a start has tried
// it. A start that fails has not taken the folder (the core could not create it, or did not
// start at all), so the folder remembered before goes back: the next run offers the last
// folder an install started in, never one the core refused.
import { getLastPath, setInstallPath } from './commands';

// What config.json held before; null when it could not be read, and is then left alone.
export type FolderBefore = string | null;

// Hands the folder to the core and answers what was remembered before it.
export async function takeFolder(path: string): Promise<FolderBefore> {
  let before: FolderBefore;
  try {
    before = (await getLastPath()) ?? '';
  } catch {
    before = null;
  }
  await setInstallPath(path);
  return before;
}

// Runs the start; when it fails, puts the folder remembered before back and fails the same.
export async function startOrPutBack(before: FolderBefore, start: () => Promise<unknown>): Promise<void> {
  try {
    await start();
  } catch (error) {
    if (before !== null) await setInstallPath(before).catch(() => undefined);
    throw error;
  }
}
