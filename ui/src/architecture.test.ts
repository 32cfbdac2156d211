// The source layout's rules, checked on the real files: shared layers never reach into features
// or the app, features never reach into each other or the app and reach only their own folder and
// the shared layers (the shared state included, which lives in lib/), the app reaches a feature
// only through the index.ts that is its public face, only the commands module and the app talk to
// the bridge, stale answers are dropped by the one helper for it, there are no import cycles, and
// file names are kebab-case.
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { dirname, join, relative, resolve } from 'node:path';
import { describe, expect, it } from 'vitest';

const SRC = resolve(__dirname);

function sourceFiles(dir: string): string[] {
  return readdirSync(dir).flatMap((name) => {
    const path = join(dir, name);
    if (statSync(path).isDirectory()) return sourceFiles(path);
    return /\.(ts|tsx)$/.test(name) ? [path] : [];
  });
}

function resolveImport(from: string, spec: string): string | null {
  if (!spec.startsWith('.')) return null;
  const base = resolve(dirname(from), spec);
  for (const candidate of [base, `${base}.ts`, `${base}.tsx`, join(base, 'index.ts')]) {
    try {
      if (statSync(candidate).isFile()) return candidate;
    } catch {
      // Not this candidate.
    }
  }
  return base;
}

const files = sourceFiles(SRC).filter((f) => !f.endsWith('.test.ts'));
const imports = new Map<string, string[]>(
  files.map((file) => {
    const text = readFileSync(file, 'utf8');
    const specs = [...text.matchAll(/^\s*(?:import|export)\s[^'"]*?from\s+['"]([^'"]+)['"]/gm)].map((m) => m[1] ?? '');
    const sideEffect = [...text.matchAll(/^\s*import\s+['"]([^'"]+)['"]/gm)].map((m) => m[1] ?? '');
    return [file, [...specs, ...sideEffect].map((s) => resolveImport(file, s)).filter((p): p is string => p !== null)];
  }),
);

const area = (file: string): string => {
  const [top, second] = relative(SRC, file).split('/');
  return top === 'features' ? `features/${second}` : (top ?? '');
};

describe('source layout', () => {
  it('keeps imports pointing one way', () => {
    const violations: string[] = [];
    for (const [file, targets] of imports) {
      const from = area(file);
      for (const target of targets) {
        const to = area(target);
        const shared = ['components', 'lib', 'types'].includes(from);
        if (shared && (to.startsWith('features') || to === 'app')) violations.push(`${from} → ${to}`);
        if (from.startsWith('features/') && (to === 'app' || (to.startsWith('features/') && to !== from))) {
          violations.push(`${from} → ${to}`);
        }
        if (to === 'bridge.ts' && !file.endsWith('lib/commands.ts') && from !== 'app') {
          violations.push(`${relative(SRC, file)} → bridge`);
        }
      }
    }
    expect(violations).toEqual([]);
  });

  it('lets a feature reach only its own folder and the shared layers', () => {
    const violations: string[] = [];
    for (const [file, targets] of imports) {
      const from = area(file);
      if (!from.startsWith('features/')) continue;
      for (const target of targets) {
        const to = area(target);
        if (to !== from && !['components', 'lib', 'types'].includes(to)) {
          violations.push(`${relative(SRC, file)} → ${relative(SRC, target)}`);
        }
      }
    }
    expect(violations).toEqual([]);
  });

  it('reaches each feature from outside only through its index.ts', () => {
    const features = readdirSync(join(SRC, 'features'));
    const missing = features.filter((name) => !files.includes(join(SRC, 'features', name, 'index.ts')));
    const violations: string[] = [];
    for (const [file, targets] of imports) {
      const from = area(file);
      for (const target of targets) {
        const to = area(target);
        if (to.startsWith('features/') && to !== from && target !== join(SRC, to, 'index.ts')) {
          violations.push(`${relative(SRC, file)} → ${relative(SRC, target)}`);
        }
      }
    }
    expect({ missing, violations }).toEqual({ missing: [], violations: [] });
  });

  it('drops stale answers through lib/latest-request, not hand-kept flags or counters', () => {
    const handKept = /\blet alive\b|\b\w*(?:Seq|Epoch)\s*=\s*useRef\b/;
    const offenders = [...imports.keys()]
      .filter((f) => handKept.test(readFileSync(f, 'utf8')))
      .map((f) => relative(SRC, f));
    expect(offenders).toEqual([]);
  });

  it('has no import cycles', () => {
    const state = new Map<string, 'open' | 'done'>();
    const cycles: string[] = [];
    const visit = (file: string, trail: string[]) => {
      if (state.get(file) === 'done') return;
      if (state.get(file) === 'open') {
        cycles.push([...trail.slice(trail.indexOf(file)), file].map((f) => relative(SRC, f)).join(' → '));
        return;
      }
      state.set(file, 'open');
      for (const next of imports.get(file) ?? []) visit(next, [...trail, file]);
      state.set(file, 'done');
    };
    for (const file of imports.keys()) visit(file, []);
    expect(cycles).toEqual([]);
  });

  it('names files in kebab-case', () => {
    const bad = sourceFiles(SRC)
      .map((f) => relative(SRC, f))
      .filter((f) => !/^[a-z0-9-/]+(\.test)?\.(ts|tsx|d\.ts)$/.test(f.replace(/\.d\.ts$/, '.ts')));
    expect(bad).toEqual([]);
  });
});
