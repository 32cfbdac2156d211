// The setting "Keep a history of scans on this computer": off until turned on; says where the
// history lives and how much room it takes, and which kept snapshots stay (the last N, and one a
// week for W weeks).
import { useEffect, useState } from 'react';
import { commands, errorText, type HistoryChange } from '../../lib/commands';
import type { HistorySettings } from '../../types/records';
import { historyRoomText, retentionCount } from './growth-texts';

export function HistorySetting() {
  const [settings, setSettings] = useState<HistorySettings | null>(null);
  const [problem, setProblem] = useState<string | null>(null);
  useEffect(() => {
    commands.getHistorySettings().then(setSettings, (e: unknown) => setProblem(errorText(e)));
  }, []);
  if (!settings) return problem ? <p className="history-setting is-error">{problem}</p> : null;
  const change = (next: HistoryChange) => {
    // The form follows the input at once; a refusal puts it back and says why.
    const before = settings;
    setProblem(null);
    setSettings({
      ...settings,
      enabled: next.enabled,
      keep_last: next.keepLast ?? settings.keep_last,
      weekly_weeks: next.weeklyWeeks ?? settings.weekly_weeks,
    });
    commands.setHistorySettings(next).then(setSettings, (e: unknown) => {
      setSettings(before);
      setProblem(errorText(e));
    });
  };
  const count = (text: string, current: number) => retentionCount(text) ?? current;
  return (
    <div className="history-setting">
      <label>
        <input type="checkbox" checked={settings.enabled} onChange={(e) => change({ enabled: e.target.checked })} />{' '}
        Keep a history of scans on this computer
      </label>
      <p className="history-setting-note">
        {historyRoomText(settings.bytes_used, settings.location)}. Each finished scan is recorded.
      </p>
      <p className="history-setting-note history-retention">
        Keep the snapshots of the last{' '}
        <input
          type="number"
          min={0}
          max={1000}
          aria-label="Snapshots kept"
          value={settings.keep_last}
          onChange={(e) => change({ enabled: settings.enabled, keepLast: count(e.target.value, settings.keep_last) })}
        />{' '}
        scans, and one a week for{' '}
        <input
          type="number"
          min={0}
          max={1000}
          aria-label="Weeks with a weekly snapshot"
          value={settings.weekly_weeks}
          onChange={(e) =>
            change({ enabled: settings.enabled, weeklyWeeks: count(e.target.value, settings.weekly_weeks) })
          }
        />{' '}
        weeks.
      </p>
      {(problem ?? settings.last_problem) && (
        <p className="history-setting is-error">History not recorded: {problem ?? settings.last_problem}</p>
      )}
    </div>
  );
}
