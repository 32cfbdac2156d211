// The application mark: a crescent moon cut from treemap tiles on an iron-dark tile. The same
// drawing is public/ferrolune-icon.svg, from which the desktop icons are made.
import { useId } from 'react';

export function BrandMark({ size = 84 }: { size?: number }) {
  const id = useId().replace(/:/g, '');
  return (
    <svg
      className="brand-mark"
      width={size}
      height={size}
      viewBox="0 0 128 128"
      role="img"
      aria-label="Ferrolune"
      data-no-drag
    >
      <defs>
        <linearGradient id={`${id}bg`} x1="0" y1="0" x2="0" y2="1">
          <stop offset="0" stopColor="#262e3d" />
          <stop offset="1" stopColor="#0d1016" />
        </linearGradient>
        <radialGradient id={`${id}glow`} cx="0.5" cy="0.5" r="0.5">
          <stop offset="0" stopColor="#4f8ef7" stopOpacity="0.35" />
          <stop offset="1" stopColor="#4f8ef7" stopOpacity="0" />
        </radialGradient>
        <mask id={`${id}moon`}>
          <circle cx="60" cy="66" r="40" fill="#fff" />
          <circle cx="80" cy="52" r="32" fill="#000" />
        </mask>
      </defs>
      <rect x="4" y="4" width="120" height="120" rx="28" fill={`url(#${id}bg)`} />
      <rect x="4.75" y="4.75" width="118.5" height="118.5" rx="27.25" fill="none" stroke="#3a4453" strokeWidth="1.5" />
      <circle cx="60" cy="66" r="48" fill={`url(#${id}glow)`} />
      <g mask={`url(#${id}moon)`}>
        <rect x="16" y="22" width="50" height="50" fill="#4f8ef7" />
        <rect x="16" y="74" width="30" height="36" fill="#3a6fc4" />
        <rect x="48" y="74" width="22" height="36" fill="#63d68a" />
        <rect x="68" y="22" width="40" height="26" fill="#8b7cf0" />
        <rect x="72" y="74" width="36" height="16" fill="#5599e2" />
        <rect x="72" y="92" width="36" height="18" fill="#e0a63e" />
        <rect x="68" y="50" width="40" height="22" fill="#3fa7ad" />
      </g>
    </svg>
  );
}
