// Events the desktop window delivered before the page's bridge started reach its first listeners.
import { afterEach, describe, expect, it, vi } from 'vitest';

type Emit = (name: string, payload: unknown) => void;

function desktopWindow(queue: Array<[string, unknown]>) {
  const host = {
    webkit: { messageHandlers: { ferrolune: { postMessage: vi.fn(async () => 'null') } } },
    __ferroluneQueue: queue,
    __ferroluneEmit: undefined as Emit | undefined,
  };
  vi.stubGlobal('window', host);
  return host;
}

afterEach(() => {
  vi.unstubAllGlobals();
  vi.resetModules();
});

describe('bridge events in the desktop window', () => {
  it('delivers queued events in order to the first listeners, then live ones', async () => {
    const host = desktopWindow([
      ['scan://progress', '{"n":1}'],
      ['scan://done', 'null'],
      ['scan://progress', '{"n":2}'],
    ]);
    const { bridge } = await import('./bridge');
    const progress: unknown[] = [];
    const done: unknown[] = [];
    bridge.listen('scan://progress', (p) => progress.push(p));
    bridge.listen('scan://done', (p) => done.push(p));
    await Promise.resolve();
    host.__ferroluneEmit?.('scan://progress', '{"n":3}');

    expect(progress).toEqual([{ n: 1 }, { n: 2 }, { n: 3 }]);
    expect(done).toEqual([null]);
    expect(host.__ferroluneQueue).toEqual([]);
  });

  it('gives a queued event to a later listener only once', async () => {
    desktopWindow([['scan://done', 'null']]);
    const { bridge } = await import('./bridge');
    const first: unknown[] = [];
    const second: unknown[] = [];
    bridge.listen('scan://done', (p) => first.push(p));
    bridge.listen('scan://done', (p) => second.push(p));
    await Promise.resolve();
    bridge.listen('scan://done', () => {
      throw new Error('a queued event was delivered twice');
    });
    await Promise.resolve();

    expect(first).toEqual([null]);
    expect(second).toEqual([null]);
  });
});
