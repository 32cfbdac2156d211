// A small drive drawing for the start screen's list; removable and extra volumes are tinted.
export function DriveGlyph({ tint }: { tint: 'system' | 'volume' | 'removable' }) {
  const colour = tint === 'removable' ? '#dfb35c' : tint === 'volume' ? '#3fa7ad' : '#7ea6f2';
  return (
    <svg className="drive-glyph" width="34" height="34" viewBox="0 0 34 34" aria-hidden="true">
      <rect x="3" y="8" width="28" height="18" rx="4" fill="#1d2430" stroke={colour} strokeWidth="1.5" />
      <line x1="3.75" y1="19" x2="30.25" y2="19" stroke="#333d4d" strokeWidth="1" />
      <circle cx="25" cy="22.5" r="1.6" fill={colour} />
      <rect x="7" y="21.5" width="10" height="2" rx="1" fill="#333d4d" />
    </svg>
  );
}
