// Drops stale answers: of the requests started through one `Latest`, only the newest may deliver
// its answer. Every place where a newer request must win (navigation, the tree summary, the map
// slice, a view's query that follows the scope) keeps one of these instead of a counter of its own.
//
//   const slice = createLatest();
//   slice.run(() => commands.getTreemapSlice(args)).then(show, fail);  // an older call never shows
//   slice.drop();                                                    // a jump: nothing in flight shows
//
// A superseded request's promise never settles, so neither its answer nor its failure reaches the
// caller; work chained after it (a loop awaiting several calls) stops there. A failure that must be
// reported even when stale is caught inside the fetcher, which always runs to its end.

export interface Latest {
  /** Starts `fetcher`, superseding every request started before. The promise settles with the
   * fetcher's answer or failure only if no later `run` or `drop` came first; otherwise never. */
  run<T>(fetcher: () => Promise<T>): Promise<T>;
  /** Makes every request in flight stale, as a newer one would; later runs deliver as usual. */
  drop(): void;
}

export function createLatest(): Latest {
  let generation = 0;
  return {
    run<T>(fetcher: () => Promise<T>): Promise<T> {
      const mine = ++generation;
      // A fetcher that throws before its first await fails like one that rejects.
      const answer = Promise.resolve().then(fetcher);
      return new Promise<T>((resolve, reject) => {
        answer.then(
          (value) => {
            if (mine === generation) resolve(value);
          },
          (error: unknown) => {
            if (mine === generation) reject(error);
          },
        );
      });
    },
    drop() {
      generation += 1;
    },
  };
}
