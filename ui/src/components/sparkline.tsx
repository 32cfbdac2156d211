// A folder's recorded sizes as a small line, oldest on the left. A scan where the folder was absent
// counts as empty, as the comparison counts it.
import './history.css';

interface SparklineProps {
  values: (number | null)[];
  width?: number;
  height?: number;
  label: string;
}

export function Sparkline({ values, width = 96, height = 22, label }: SparklineProps) {
  if (values.length < 2) return <span className="sparkline is-empty" aria-label={label} />;
  const sizes = values.map((v) => v ?? 0);
  const max = Math.max(...sizes);
  const min = Math.min(...sizes);
  const span = max - min || 1;
  const step = width / (sizes.length - 1);
  const d = sizes
    .map(
      (v, i) =>
        `${i === 0 ? 'M' : 'L'}${(i * step).toFixed(1)},${(height - 2 - ((v - min) / span) * (height - 4)).toFixed(1)}`,
    )
    .join(' ');
  return (
    <svg
      className="sparkline"
      width={width}
      height={height}
      viewBox={`0 0 ${width} ${height}`}
      role="img"
      aria-label={label}
    >
      <path d={d} fill="none" />
    </svg>
  );
}
