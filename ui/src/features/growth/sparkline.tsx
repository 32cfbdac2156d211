// A folder's recorded sizes as a small line: oldest on the left, gaps where it was absent.
interface SparklineProps {
  values: (number | null)[];
  width?: number;
  height?: number;
  label: string;
}

export function Sparkline({ values, width = 96, height = 22, label }: SparklineProps) {
  const present = values.filter((v): v is number => v !== null);
  if (present.length < 2) return <span className="sparkline is-empty" aria-label={label} />;
  const max = Math.max(...present);
  const min = Math.min(...present);
  const span = max - min || 1;
  const step = values.length > 1 ? width / (values.length - 1) : width;
  const segments: string[] = [];
  let current = '';
  values.forEach((v, i) => {
    if (v === null) {
      if (current) segments.push(current);
      current = '';
      return;
    }
    const x = (i * step).toFixed(1);
    const y = (height - 2 - ((v - min) / span) * (height - 4)).toFixed(1);
    current += `${current ? ' L' : 'M'}${x},${y}`;
  });
  if (current) segments.push(current);
  return (
    <svg className="sparkline" width={width} height={height} viewBox={`0 0 ${width} ${height}`} role="img" aria-label={label}>
      {segments.map((d, i) => (
        <path key={i} d={d} fill="none" />
      ))}
    </svg>
  );
}
