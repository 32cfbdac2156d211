// What a browser shows when it opened the served page without the run's token (or with an earlier
// run's): how to open the app instead of an empty start screen.
import { BrandMark } from '../components/brand-mark';
import type { Access } from '../bridge';
import { APP_NAME } from '../lib/format';

export function AccessPage({ access }: { access: Exclude<Access, 'granted'> }) {
  return (
    <div className="start-screen access-page">
      <div className="start-inner">
        <header className="brand">
          <BrandMark size={64} />
          <h1 className="brand-name">{APP_NAME}</h1>
        </header>
        <section className="access-card" aria-label="How to open Ferrolune">
          <h2>
            {access === 'no_token'
              ? 'This address needs its access key'
              : 'This access key belongs to an earlier run of Ferrolune'}
          </h2>
          <p>
            <code>ferrolune serve</code> prints the address to open as the first line in its terminal, ending in{' '}
            <code>?token=…</code>. Copy that whole line into the address bar; each run of the server prints a new one.
          </p>
          <p>
            On this computer&apos;s desktop, <code>ferrolune</code> opens the app in its own window, with nothing to
            copy.
          </p>
        </section>
      </div>
    </div>
  );
}
