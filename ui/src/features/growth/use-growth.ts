// The Growth view's answer for one period, asked again when the period or the tree changes, and
// while the latest scan is still being recorded.
import { useEffect, useState } from 'react';
import { commands, errorText } from '../../lib/commands';
import type { GrowthResponse } from '../../types/records';
import type { GrowthPeriod } from './growth-texts';

export interface GrowthAnswer {
  loading: boolean;
  growth: GrowthResponse | null;
  error: string | null;
}

export function useGrowth(period: GrowthPeriod, treeKey: unknown): GrowthAnswer {
  const [answer, setAnswer] = useState<GrowthAnswer>({ loading: true, growth: null, error: null });
  useEffect(() => {
    let live = true;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const ask = async () => {
      try {
        const settings = await commands.getHistorySettings();
        const growth = await commands.getGrowth(period);
        if (!live) return;
        setAnswer({ loading: false, growth, error: null });
        // The scan just shown may still be going into the catalogue.
        if (settings.recording) timer = setTimeout(ask, 500);
      } catch (e) {
        if (live) setAnswer({ loading: false, growth: null, error: errorText(e) });
      }
    };
    void ask();
    return () => {
      live = false;
      if (timer) clearTimeout(timer);
    };
  }, [period, treeKey]);
  return answer;
}
