import { describe, expect, it } from 'vitest';
import { createLatest } from './latest-request';

/** A promise settled by hand, to choose the order in which answers arrive. */
function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

/** Lets every pending promise callback run. */
const settle = () => new Promise((r) => setTimeout(r, 0));

/** Records what a run delivered: its answer, its failure, or nothing at all. */
function watch<T>(promise: Promise<T>) {
  const seen: { value?: T; error?: unknown; settled: boolean } = { settled: false };
  promise.then(
    (value) => Object.assign(seen, { value, settled: true }),
    (error: unknown) => Object.assign(seen, { error, settled: true }),
  );
  return seen;
}

describe('createLatest', () => {
  it('delivers only the newest answer, whatever order the answers arrive in', async () => {
    const orders = [
      { name: 'older answers first', order: [0, 1, 2] },
      { name: 'newest answer first', order: [2, 1, 0] },
      { name: 'newest in the middle', order: [1, 2, 0] },
    ];
    for (const { name, order } of orders) {
      const latest = createLatest();
      const answers = [deferred<string>(), deferred<string>(), deferred<string>()];
      const runs = answers.map((a) => watch(latest.run(() => a.promise)));
      for (const i of order) {
        answers[i]?.resolve(`answer ${i}`);
        await settle();
      }
      expect(
        runs.map((r) => r.settled),
        name,
      ).toEqual([false, false, true]);
      expect(runs[2]?.value, name).toBe('answer 2');
    }
  });

  it('drops the failure of a superseded request and reports the newest one', async () => {
    const latest = createLatest();
    const old = deferred<number>();
    const fresh = deferred<number>();
    const oldRun = watch(latest.run(() => old.promise));
    const freshRun = watch(latest.run(() => fresh.promise));
    old.reject(new Error('old'));
    await settle();
    expect(oldRun.settled).toBe(false);
    fresh.reject(new Error('fresh'));
    await settle();
    expect(freshRun.error).toEqual(new Error('fresh'));
  });

  it('drop() silences everything in flight, and a later run delivers again', async () => {
    const latest = createLatest();
    const pending = deferred<number>();
    const dropped = watch(latest.run(() => pending.promise));
    latest.drop();
    pending.resolve(1);
    await settle();
    expect(dropped.settled).toBe(false);
    const next = watch(latest.run(async () => 2));
    await settle();
    expect(next.value).toBe(2);
  });

  it('turns a fetcher that throws at once into a failure of the newest run', async () => {
    const latest = createLatest();
    const run = watch(
      latest.run(() => {
        throw new Error('bad arguments');
      }),
    );
    await settle();
    expect(run.error).toEqual(new Error('bad arguments'));
  });

  it('keeps separate helpers independent', async () => {
    const a = createLatest();
    const b = createLatest();
    const first = watch(a.run(async () => 'a'));
    b.run(async () => 'b');
    b.drop();
    await settle();
    expect(first.value).toBe('a');
  });

  it('stops a chain of calls at the first await after it became stale', async () => {
    const latest = createLatest();
    const step = deferred<number>();
    const reached: number[] = [];
    void (async () => {
      reached.push(await latest.run(async () => 1));
      reached.push(await latest.run(() => step.promise));
      reached.push(await latest.run(async () => 3));
    })();
    await settle();
    latest.drop();
    step.resolve(2);
    await settle();
    expect(reached).toEqual([1]);
  });
});
