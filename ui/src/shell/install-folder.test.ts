import { beforeEach, describe, expect, it, vi } from 'vitest';
import { invoke } from './bridge';
import { startOrPutBack, takeFolder } from './install-folder';

vi.mock('./bridge', () => ({ invoke: vi.fn() }));

// The core's side: config.json's folder, and a start that refuses or takes it.
let remembered: string | null;
let readable: boolean;

beforeEach(() => {
  remembered = 'D:\\Earlier';
  readable = true;
  vi.mocked(invoke).mockImplementation(async (command: string, args?: Record<string, unknown>) => {
    if (command === 'get_last_path') {
      if (!readable) throw 'config.json unreadable';
      return remembered;
    }
    if (command === 'set_install_path') {
      remembered = String(args?.path);
      return null;
    }
    throw new Error(`unexpected command ${command}`);
  });
});

const refused = () => Promise.reject('Path invalid');
const taken = () => Promise.resolve(null);

describe('the installation folder of a start', () => {
  it.each([
    ['a taken folder is remembered', 'D:\\Earlier', taken, 'Q:\\New'],
    ['a refused folder gives way to the one before', 'D:\\Earlier', refused, 'D:\\Earlier'],
    ['a refused first folder leaves none remembered', null, refused, ''],
  ])('%s', async (_case, before, start, after) => {
    remembered = before;
    const folderBefore = await takeFolder('Q:\\New');
    expect(remembered).toBe('Q:\\New');
    const outcome = startOrPutBack(folderBefore, start);
    if (start === refused) await expect(outcome).rejects.toBe('Path invalid');
    else await expect(outcome).resolves.toBeUndefined();
    expect(remembered).toBe(after);
  });

  it('leaves the folder alone when what was remembered before cannot be read', async () => {
    readable = false;
    const folderBefore = await takeFolder('Q:\\New');
    await expect(startOrPutBack(folderBefore, refused)).rejects.toBe('Path invalid');
    expect(remembered).toBe('Q:\\New');
  });
});
