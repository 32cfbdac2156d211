// The Growth view's answer for one period, asked again when the period or the tree changes, and
// while the latest scan is still being recorded.
import { useEffect, useMemo, useState } from 'react';
import { commands, errorText } from '../../lib/commands';
import { createLatest } from '../../lib/latest-request';
import type { GrowthResponse } from '../../types/records';
import type { GrowthPeriod } from './growth-texts';

export interface GrowthAnswer {
  loading: boolean;
  growth: GrowthResponse | null;
  error: string | null;
}

const RECORDING_POLL_MS = 500;

export function useGrowth(period: GrowthPeriod, treeKey: unknown): GrowthAnswer {
  const latest = useMemo(createLatest, []);
  const [answer, setAnswer] = useState<GrowthAnswer>({ loading: true, growth: null, error: null });
  useEffect(() => {
    let timer: ReturnType<typeof setTimeout> | undefined;
    const ask = () => {
      latest
        .run(async () => ({ settings: await commands.getHistorySettings(), growth: await commands.getGrowth(period) }))
        .then(
          ({ settings, growth }) => {
            setAnswer({ loading: false, growth, error: null });
            // The scan just shown may still be going into the catalogue.
            if (settings.recording) timer = setTimeout(ask, RECORDING_POLL_MS);
          },
          (e: unknown) => setAnswer({ loading: false, growth: null, error: errorText(e) }),
        );
    };
    ask();
    return () => {
      latest.drop();
      if (timer) clearTimeout(timer);
    };
  }, [latest, period, treeKey]);
  return answer;
}
