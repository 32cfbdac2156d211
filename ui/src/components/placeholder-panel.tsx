// A framed slot for a view that is not drawn yet, saying what will be there.
import type { ReactNode } from 'react';

export function PlaceholderPanel({ title, children }: { title: string; children: ReactNode }) {
  return (
    <section className="placeholder-panel" aria-label={title}>
      <h2 className="placeholder-title">{title}</h2>
      <div className="placeholder-body">{children}</div>
    </section>
  );
}
