import { afterEach, describe, expect, it, vi } from 'vitest';
import { closeWindow, invoke, listen, listening, pickFolder, resetBridgeForTests, startDragging } from './bridge';
import { startInstallOnline } from './commands';

type Host = { webkit?: unknown };

afterEach(() => {
  delete (window as Host).webkit;
  vi.unstubAllGlobals();
  resetBridgeForTests();
});

describe('in the product window', () => {
  function installHandler(reply: (message: { cmd: string; args: unknown }) => Promise<unknown>) {
    const postMessage = vi.fn(reply);
    (window as Host).webkit = { messageHandlers: { velk: { postMessage } } };
    resetBridgeForTests();
    return postMessage;
  }

  it('posts {cmd, args} and resolves with the result', async () => {
    const post = installHandler(async () => [1, 2]);
    await expect(
      startInstallOnline([{ id: 1, logo: '', name: 'A', version: '1', package: 'p' }], 'de'),
    ).resolves.toEqual([1, 2]);
    expect(post).toHaveBeenCalledWith({
      cmd: 'start_install_online',
      args: { onilneSoftwares: [{ id: 1, logo: '', name: 'A', version: '1', package: 'p' }], language: 'de' },
    });
  });

  it('rejects with the parsed error value, or the raw message when it is no JSON', async () => {
    installHandler(async () => {
      throw new Error('"BACKEND.MISSING_REGISTRY"');
    });
    await expect(invoke('start_software')).rejects.toBe('BACKEND.MISSING_REGISTRY');
    installHandler(async () => {
      throw new Error('Unknown command start_softwar');
    });
    await expect(invoke('start_softwar')).rejects.toBe('Unknown command start_softwar');
  });

  it('uses the reserved names for the window and the folder dialog', async () => {
    const post = installHandler(async ({ cmd }) => (cmd === 'dialog:folder' ? 'D:\\Apps' : null));
    await closeWindow();
    await startDragging();
    await expect(pickFolder('Pick', 'C:\\VELK')).resolves.toBe('D:\\Apps');
    expect(post.mock.calls.map(([message]) => message)).toEqual([
      { cmd: 'window:close', args: {} },
      { cmd: 'window:start-dragging', args: {} },
      { cmd: 'dialog:folder', args: { title: 'Pick', defaultPath: 'C:\\VELK' } },
    ]);
  });

  it('delivers core events by name until unlistened', () => {
    installHandler(async () => null);
    const seen: unknown[] = [];
    const unlisten = listen('language', (payload) => seen.push(payload));
    const fire = (event: string, payload: unknown) =>
      window.dispatchEvent(new CustomEvent('core-event', { detail: { event, payload } }));
    fire('language', 'zh');
    fire('install_error', 'x');
    unlisten();
    fire('language', 'en');
    expect(seen).toEqual(['zh']);
  });
});

describe('in the harness', () => {
  it('posts to /invoke and maps 400 to the error string', async () => {
    const fetch = vi.fn(async (url: string, _init?: RequestInit) =>
      url === '/invoke/get_language'
        ? new Response('"zh"', { status: 200 })
        : new Response('"Path invalid"', { status: 400 }),
    );
    vi.stubGlobal('fetch', fetch);
    await expect(invoke('get_language')).resolves.toBe('zh');
    await expect(invoke('start_install', { installIds: [221], language: 'en' })).rejects.toBe('Path invalid');
    expect(fetch.mock.calls[1][1]).toMatchObject({ method: 'POST', body: '{"installIds":[221],"language":"en"}' });
  });

  it('says the page is listening only once the event stream has opened', async () => {
    const streams: EventTarget[] = [];
    vi.stubGlobal(
      'EventSource',
      class extends EventTarget {
        constructor() {
          super();
          streams.push(this);
        }
      },
    );
    let heard = false;
    listen('install_item_update', () => undefined);
    const ready = listening().then(() => (heard = true));
    await Promise.resolve();
    expect(heard).toBe(false);
    streams[0].dispatchEvent(new Event('open'));
    await ready;
    expect(heard).toBe(true);
    expect(streams).toHaveLength(1);
  });
});
