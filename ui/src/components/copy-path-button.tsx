// A button that copies a path and says, in its own label for a moment, what was copied.
import { useEffect, useState } from 'react';
import { copyPath } from '../lib/copy-path';

const NOTE_MS = 2500;

export function CopyPathButton({
  path,
  className = 'btn ghost small',
  label = 'Copy path',
}: {
  /** The path, or a way to get it (a List row knows only its id). */
  path: string | (() => Promise<string>);
  className?: string;
  label?: string;
}) {
  const [note, setNote] = useState<string | null>(null);
  useEffect(() => {
    if (note === null) return;
    const timer = window.setTimeout(() => setNote(null), NOTE_MS);
    return () => window.clearTimeout(timer);
  }, [note]);
  const copy = async () => {
    try {
      setNote(await copyPath(typeof path === 'string' ? path : await path()));
    } catch {
      setNote('Could not copy');
    }
  };
  return (
    <button
      type="button"
      className={className}
      title={note ?? label}
      onClick={(e) => {
        e.stopPropagation();
        void copy();
      }}
      onDoubleClick={(e) => e.stopPropagation()}
    >
      <span aria-live="polite">{note ?? label}</span>
    </button>
  );
}
