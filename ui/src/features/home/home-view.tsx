// The Home overview: how much can be cleaned up and how much of it is safe, the drive strip, the six
// cleanup checks and where the space went (biggest folders and files of the scan).
import { useState } from 'react';
import { GrowthHeadline } from '../../components/growth-headline';
import { commands } from '../../lib/commands';
import { CLEANUP_BADGES, formatBytes, formatShare, groupTexts, plural, SAFETY, shownName } from '../../lib/format';
import { entryClass, safetyClass } from '../../lib/safety';
import { useShell } from '../../lib/shell-state';
import type { CleanupGroup } from '../../types/records';
import {
  checksCaption,
  cleanKinds,
  driveBar,
  foundGroups,
  groupDescription,
  headline,
  homeFigures,
  HOME_ROWS,
  HOME_ROWS_EXPANDED,
  rowBarPercent,
  type HomeFigures,
} from './home-values';
import { wordsFor } from '../../lib/words';
import { useHome } from './use-home-state';
import './home-view.css';

type Tab = 'folders' | 'files';

function HeadlineCard({ fig }: { fig: HomeFigures }) {
  const { state, actions } = useShell();
  const h = headline(fig, wordsFor(state.runtime?.platform));
  const openMap = () => {
    actions.jump(0);
    actions.setView('map');
  };
  return (
    <section className={`headline-card ${h.tone}`} aria-label="Headline">
      <div className="headline-kicker">{h.kicker}</div>
      {h.body.kind === 'checking' && <div className="headline-text">{h.body.text}</div>}
      {(h.body.kind === 'external' || h.body.kind === 'tidy') && (
        <>
          <div className="headline-title">{h.body.title}</div>
          <div className="headline-text">{h.body.text}</div>
        </>
      )}
      {h.body.kind === 'amount' && (
        <>
          <div className="headline-amount">
            <span className="headline-figure">{formatBytes(h.body.bytes)}</span>
            <span className="headline-caption">
              {h.body.caption}
              {h.body.split && <span className="headline-split"> — {h.body.split}</span>}
            </span>
          </div>
          <div className="headline-text">{h.body.text}</div>
        </>
      )}
      {h.action === 'map' && (
        <button type="button" className="btn headline-action" onClick={openMap}>
          Open the Map
        </button>
      )}
      {h.action === 'review' && (
        <div className="headline-action">
          <button type="button" className="btn money big" onClick={actions.openReview}>
            Review & clean…
          </button>
          <div className="headline-note">takes about a minute</div>
        </div>
      )}
    </section>
  );
}

function DriveStrip({ fig, files }: { fig: HomeFigures; files: number }) {
  const bar = driveBar(fig);
  if (!bar || fig.capacity === null) {
    return (
      <div className="drive-strip">
        <span className="drive-label">This folder:</span> {formatBytes(fig.total)} across{' '}
        {plural(files, 'file', 'files')}
      </div>
    );
  }
  return (
    <div className="drive-strip">
      <div className="drive-line">
        <span className="drive-label">Your drive:</span> {formatBytes(fig.used)} used
        {fig.free !== null && ` · ${formatBytes(fig.free)} free`} of {formatBytes(fig.capacity)}
      </div>
      <div className="drive-bar" role="img" aria-label={`${formatShare(bar.usedPercent)} of the drive used`}>
        <div className="drive-used" style={{ width: `${bar.usedPercent}%` }} />
        {bar.greenPercent !== null && (
          <div
            className="drive-green"
            style={{ left: `${bar.usedPercent - bar.greenPercent}%`, width: `${bar.greenPercent}%` }}
          />
        )}
      </div>
      {bar.greenPercent !== null && <div className="drive-note">green = what you can free today</div>}
    </div>
  );
}

function GroupCard({ group }: { group: CleanupGroup }) {
  const { state, actions } = useShell();
  const words = wordsFor(state.runtime?.platform);
  if (group.kind === 'trash') {
    return (
      <div className="check-card found">
        <div className="check-top">
          <span className="check-label">Trash</span>
          <span className="check-size">{formatBytes(group.total_bytes)}</span>
        </div>
        <div className="check-text">{words.emptyTrashHint}</div>
        <button type="button" className="btn small" onClick={() => commands.openTrash().catch(() => undefined)}>
          Open Trash
        </button>
      </div>
    );
  }
  const badge = CLEANUP_BADGES[group.badge];
  return (
    <div className="check-card found">
      <div className="check-top">
        <span className="check-label">{groupTexts(group.kind, words).label}</span>
        <span className="check-size">{formatBytes(group.total_bytes)}</span>
      </div>
      <div className="check-text">{groupDescription(group, words)}</div>
      <div className="check-foot">
        {badge && (
          <span className="group-badge" style={{ color: badge.colour, borderColor: badge.colour }}>
            {badge.label}
          </span>
        )}
        <button type="button" className="btn small" onClick={actions.openReview}>
          Review
        </button>
      </div>
    </div>
  );
}

function Checks({ fig }: { fig: HomeFigures }) {
  const { state } = useShell();
  const words = wordsFor(state.runtime?.platform);
  const report = state.cleanupReport;
  return (
    <section className="home-col" aria-label="What we checked">
      <div className="home-col-head">
        <h2>What we checked</h2>
        <span className="home-col-caption">{checksCaption(fig, report)}</span>
      </div>
      {fig.external ? (
        <div className="check-card">
          <div className="check-label">{words.internalDrive}</div>
          <div className="check-text">
            This external drive is view-only for now — nothing on it will ever be changed.
          </div>
        </div>
      ) : (
        report && (
          <>
            {foundGroups(report).map((g) => (
              <GroupCard key={g.kind} group={g} />
            ))}
            {cleanKinds(report).map((kind) => (
              <div key={kind} className="check-card clean">
                <span className="check-tick">✓</span>
                <span className="check-label">{groupTexts(kind, words).label}</span>
                <span className="check-text">{groupTexts(kind, words).empty}</span>
              </div>
            ))}
            <div className="review-strip">
              <strong>Review-first, always.</strong>
              <span>Items go to {words.trashPlace} and stay recoverable — nothing is auto-deleted.</span>
            </div>
          </>
        )
      )}
    </section>
  );
}

function SpaceRow(props: {
  colour: string;
  name: string;
  sub?: string;
  bytes: number;
  total: number;
  onPress(): void;
}) {
  const share = props.total > 0 ? (props.bytes / props.total) * 100 : 0;
  return (
    <button type="button" className="space-row" onClick={props.onPress}>
      <span className="dot" style={{ background: props.colour }} />
      <span className="space-main">
        <span className="space-name" title={props.name}>
          {shownName(props.name)}
        </span>
        {props.sub && <span className="space-sub">{props.sub}</span>}
        <span className="space-bar">
          <span style={{ width: `${rowBarPercent(props.bytes, props.total)}%`, background: props.colour }} />
        </span>
      </span>
      <span className="space-size">{formatBytes(props.bytes)}</span>
      <span className="space-share">{formatShare(share)}</span>
      <span className="space-chevron">›</span>
    </button>
  );
}

function WhereSpaceWent({ total }: { total: number }) {
  const { state, actions } = useShell();
  const { rootFolders, rootFiles } = useHome();
  const [tab, setTab] = useState<Tab>('folders');
  const [expanded, setExpanded] = useState(false);
  const limit = expanded ? HOME_ROWS_EXPANDED : HOME_ROWS;
  const list = tab === 'folders' ? rootFolders : rootFiles;
  return (
    <section className="home-col" aria-label="Where your space went">
      <div className="home-col-head">
        <h2>Where your space went</h2>
        <div className="home-tabs" role="tablist">
          {(['folders', 'files'] as const).map((t) => (
            <button
              key={t}
              type="button"
              role="tab"
              aria-selected={tab === t}
              className={tab === t ? 'active' : ''}
              onClick={() => setTab(t)}
            >
              {t === 'folders' ? 'Folders' : 'Files'}
            </button>
          ))}
        </div>
      </div>
      {list === null ? (
        <div className="home-quiet">{tab === 'folders' ? 'Loading folders...' : 'Loading files...'}</div>
      ) : (
        <div className="space-list" role="tabpanel">
          {tab === 'folders'
            ? (rootFolders ?? [])
                .slice(0, limit)
                .map((c) => (
                  <SpaceRow
                    key={c.id}
                    colour={SAFETY[entryClass(state.safetyIndex, c)].colour}
                    name={c.name}
                    bytes={c.subtree_bytes}
                    total={total}
                    onPress={() => actions.openInMap(c.id)}
                  />
                ))
            : (rootFiles ?? [])
                .slice(0, limit)
                .map((f) => (
                  <SpaceRow
                    key={f.id}
                    colour={SAFETY[safetyClass(state.safetyIndex, f.id, f.category)].colour}
                    name={f.name}
                    sub={f.path}
                    bytes={f.bytes}
                    total={total}
                    onPress={() => actions.openFile(f.id)}
                  />
                ))}
          {list.length > HOME_ROWS && (
            <button type="button" className="btn ghost small show-more" onClick={() => setExpanded(!expanded)}>
              {expanded ? 'Show fewer' : 'Show 10 more'}
            </button>
          )}
        </div>
      )}
    </section>
  );
}

export function HomeView() {
  const { state, actions } = useShell();
  const fig = homeFigures(state);
  const go = (view: 'map' | 'list') => {
    actions.jump(0);
    actions.setView(view);
  };
  return (
    <section className="home-view" aria-label="Overview">
      <GrowthHeadline
        treeKey={state.summary}
        onOpen={(line) => line.node_id !== null && actions.openFile(line.node_id, 'list')}
        onMore={() => actions.setView('growth')}
      />
      <HeadlineCard fig={fig} />
      <DriveStrip fig={fig} files={state.lastScan?.files ?? 0} />
      <div className="home-columns">
        <Checks fig={fig} />
        <WhereSpaceWent total={fig.total} />
      </div>
      <div className="signposts">
        <button type="button" className="signpost" onClick={() => go('map')}>
          <strong>Open the Map →</strong>
          <span>your whole drive as colored blocks</span>
        </button>
        <button type="button" className="signpost" onClick={() => go('list')}>
          <strong>Browse the List →</strong>
          <span>every folder, sorted by size</span>
        </button>
      </div>
    </section>
  );
}
