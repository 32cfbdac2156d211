// What a browser shows when the server refuses its commands for want of the run's token (the page
// was opened without the address the server printed, or after the server was started again): how
// to open the app, instead of an empty start screen.
import { BrandMark } from '../components/brand-mark';
import { APP_NAME } from '../lib/format';

export function AccessPage() {
  return (
    <div className="start-screen access-page">
      <div className="start-inner">
        <header className="brand">
          <BrandMark size={64} />
          <h1 className="brand-name">{APP_NAME}</h1>
        </header>
        <section className="access-card" aria-label="How to open Ferrolune">
          <h2>This page needs the address Ferrolune printed</h2>
          <p>
            <code>ferrolune serve</code> prints the address to open as the first line in its terminal, ending in{' '}
            <code>?token=…</code>. Copy that whole line into the address bar; each run of the server prints a new one,
            and an address from an earlier run no longer opens it.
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
