// The third-party notices: which packages count as built into the page, and the Debian copyright
// file they are written into, on a small lock file made for each case and on the real one.
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { afterEach, describe, expect, it } from 'vitest';
import { bundledPackages, debianCopyright, packageOfModule } from '../third-party.mjs';

const UI = resolve(__dirname, '..');
const OWN = readFileSync(resolve(UI, '../packaging/debian/copyright'), 'utf8');
const MIT_TEXT = 'MIT License\n\nCopyright (c) Example Corp.\n\nPermission is hereby granted, free of charge.';

let dirs: string[] = [];
afterEach(() => {
  for (const dir of dirs) rmSync(dir, { recursive: true, force: true });
  dirs = [];
});

// A ui folder with a lock file of `entries` and, for each entry with a `file`, that licence file.
function fixture(
  entries: Record<string, { version: string; license?: string; dev?: boolean; file?: [string, string] }>,
) {
  const dir = mkdtempSync(join(tmpdir(), 'fl-third-party-'));
  dirs.push(dir);
  const packages: Record<string, object> = { '': { name: 'ferrolune-ui' } };
  for (const [path, { file, ...entry }] of Object.entries(entries)) {
    packages[path] = entry;
    mkdirSync(join(dir, path), { recursive: true });
    if (file) writeFileSync(join(dir, path, file[0]), file[1]);
  }
  writeFileSync(join(dir, 'package-lock.json'), JSON.stringify({ lockfileVersion: 3, packages }));
  return dir;
}

// Splits a copyright file into paragraphs of field name → value (continuation lines joined by \n).
function paragraphs(text: string): Array<Map<string, string>> {
  return text
    .trim()
    .split(/\n\s*\n/)
    .map((block) => {
      const fields = new Map<string, string>();
      let last = '';
      for (const line of block.split('\n')) {
        if (line.startsWith(' ')) {
          fields.set(last, `${fields.get(last) ?? ''}\n${line.slice(1)}`);
        } else {
          const colon = line.indexOf(':');
          expect(colon, `not a field: ${line}`).toBeGreaterThan(0);
          last = line.slice(0, colon);
          fields.set(last, line.slice(colon + 1).trim());
        }
      }
      return fields;
    });
}

describe('packages built into the page', () => {
  it('are the lock file runtime packages, nested and scoped ones too, never the tools', () => {
    const dir = fixture({
      'node_modules/lib-a': { version: '1.0.0', license: 'MIT', file: ['LICENSE', MIT_TEXT] },
      'node_modules/@scope/lib-b': { version: '2.1.0', license: 'ISC', file: ['LICENSE.md', 'ISC text'] },
      'node_modules/lib-a/node_modules/lib-c': { version: '0.1.0', license: 'MIT', file: ['licence.txt', MIT_TEXT] },
      'node_modules/vite': { version: '6.0.0', license: 'MIT', dev: true },
    });
    expect(bundledPackages(dir).map((p) => `${p.name} ${p.version} ${p.license}`)).toEqual([
      '@scope/lib-b 2.1.0 ISC',
      'lib-a 1.0.0 MIT',
      'lib-c 0.1.0 MIT',
    ]);
  });

  it.each([
    [
      'no licence file',
      { version: '1.0.0', license: 'MIT', file: ['README.md', 'hi'] as [string, string] },
      /no licence file/,
    ],
    ['no licence named', { version: '1.0.0', file: ['LICENSE', MIT_TEXT] as [string, string] }, /names no licence/],
  ])('refuse a package with %s', (_, entry, message) => {
    expect(() => bundledPackages(fixture({ 'node_modules/lib-a': entry }))).toThrow(message);
  });

  it.each([
    ['/ui/node_modules/react-dom/cjs/react-dom.production.js', 'react-dom'],
    ['/ui/node_modules/@scope/lib/index.js', '@scope/lib'],
    ['/ui/node_modules/a/node_modules/b/index.js', 'b'],
    ['/ui/src/main.tsx', null],
    ['\0virtual:third-party-notices', null],
  ])('a bundle module %s comes from %s', (id, name) => {
    expect(packageOfModule(id)).toBe(name);
  });
});

describe('the Debian copyright file', () => {
  it('keeps the machine-readable layout: our paragraphs, one Files paragraph per package, then licence texts', () => {
    const packages = bundledPackages(
      fixture({
        'node_modules/lib-a': { version: '1.0.0', license: 'MIT', file: ['LICENSE', MIT_TEXT] },
        'node_modules/lib-b': {
          version: '3.0.0',
          license: 'ISC',
          file: ['LICENSE', 'ISC License\n\nCopyright (c) 2020 Jo Doe\n\nPermission to use.'],
        },
        'node_modules/lib-c': {
          version: '1.1.0',
          license: 'ISC',
          file: ['LICENSE', 'Another ISC text, no holder named'],
        },
      }),
    );
    const result = paragraphs(debianCopyright(OWN, packages));
    expect(result[0]?.get('Format')).toMatch(/copyright-format\/1\.0/);
    const files = result.filter((p) => p.has('Files'));
    expect(files.map((p) => [p.get('Files'), p.get('Copyright'), p.get('License')])).toEqual([
      ['*', '2026 The Ferrolune authors', 'Expat'],
      ['ui/node_modules/lib-a/*', 'Example Corp.', 'Expat'],
      ['ui/node_modules/lib-b/*', '2020 Jo Doe', 'ISC'],
      ['ui/node_modules/lib-c/*', 'The lib-c authors', 'ISC'],
    ]);
    // Every licence named has its text once, after the last Files paragraph.
    const texts = result.filter((p) => !p.has('Files') && p.has('License'));
    expect(texts.map((p) => p.get('License')?.split('\n')[0])).toEqual(['Expat', 'ISC']);
    expect(texts[1]?.get('License')).toBe('ISC\nISC License\n.\nCopyright (c) 2020 Jo Doe\n.\nPermission to use.');
    expect(result.findIndex((p) => p.has('Files') && p.get('Files') !== '*')).toBeLessThan(
      result.findIndex((p) => !p.has('Files') && p.has('License')),
    );
  });

  it('names every package of the real lock file, React among them', () => {
    const packages = bundledPackages(UI);
    expect(packages.map((p) => p.name)).toContain('react');
    const text = debianCopyright(OWN, packages);
    for (const pkg of packages) expect(text).toContain(`Files: ui/node_modules/${pkg.name}/*`);
    expect(packages.find((p) => p.name === 'react')?.text).toContain('Meta Platforms');
  });
});
