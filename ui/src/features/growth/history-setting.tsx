// The setting "Keep a history of scans on this computer": off until turned on; says where the
// history lives and how much room it takes.
import { useEffect, useState } from 'react';
import { commands, errorText } from '../../lib/commands';
import type { HistorySettings } from '../../types/records';
import { historyRoomText } from './growth-texts';

export function HistorySetting() {
  const [settings, setSettings] = useState<HistorySettings | null>(null);
  const [problem, setProblem] = useState<string | null>(null);
  useEffect(() => {
    commands.getHistorySettings().then(setSettings, (e) => setProblem(errorText(e)));
  }, []);
  if (!settings) return problem ? <p className="history-setting is-error">{problem}</p> : null;
  const toggle = (enabled: boolean) => {
    // The box follows the click at once; a refusal puts it back and says why.
    const before = settings;
    setProblem(null);
    setSettings({ ...settings, enabled });
    commands.setHistorySettings(enabled).then(setSettings, (e: unknown) => {
      setSettings(before);
      setProblem(errorText(e));
    });
  };
  return (
    <div className="history-setting">
      <label>
        <input type="checkbox" checked={settings.enabled} onChange={(e) => toggle(e.target.checked)} /> Keep a history
        of scans on this computer
      </label>
      <p className="history-setting-note">
        {historyRoomText(settings.bytes_used, settings.location)}. Each finished scan is recorded; the last{' '}
        {settings.keep_last} snapshots and one a week for {settings.weekly_weeks} weeks are kept.
      </p>
      {(problem ?? settings.last_problem) && (
        <p className="history-setting is-error">History not recorded: {problem ?? settings.last_problem}</p>
      )}
    </div>
  );
}
