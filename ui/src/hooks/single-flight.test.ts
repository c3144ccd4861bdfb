import { describe, expect, it } from 'vitest';
import { singleFlight } from './single-flight';

function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((yes, no) => {
    resolve = yes;
    reject = no;
  });
  return { promise, resolve, reject };
}

describe('singleFlight', () => {
  it('runs once while a run is in flight, and again after it ended either way', async () => {
    const pending: Array<ReturnType<typeof deferred<string>>> = [];
    const flight = singleFlight(() => {
      const next = deferred<string>();
      pending.push(next);
      return next.promise;
    });

    const first = flight.run();
    const second = flight.run();
    expect([first.started, second.started]).toEqual([true, false]);
    expect(pending).toHaveLength(1);
    expect(flight.isRunning()).toBe(true);
    pending[0].resolve('answer');
    await expect(second.done).resolves.toBe('answer');
    expect(flight.isRunning()).toBe(false);

    const failing = flight.run();
    pending[1].reject(new Error('refused'));
    await expect(failing.done).rejects.toThrow('refused');
    expect(flight.run().started).toBe(true);
    expect(pending).toHaveLength(3);
  });

  it('stays closed after a run whose result says the page moved on, and only then', async () => {
    const calls: string[] = [];
    const flight = singleFlight(
      async (outcome: 'moved-on' | 'stays') => {
        calls.push(outcome);
        return outcome;
      },
      (outcome) => outcome === 'moved-on',
    );

    await flight.run('stays').done;
    expect(flight.isRunning()).toBe(false);
    await expect(flight.run('moved-on').done).resolves.toBe('moved-on');
    const later = flight.run('stays');
    expect(later.started).toBe(false);
    await expect(later.done).resolves.toBe('moved-on');
    expect(calls).toEqual(['stays', 'moved-on']);
  });
});
