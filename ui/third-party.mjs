// The third-party packages built into the page and their licence notices, read from the lock file
// and the installed packages at build time. The page's About lists them (through the Vite plugin in
// vite.config.ts), and the Debian copyright file carries them:
//   node third-party.mjs copyright OWN_COPYRIGHT OUT   appends one Files paragraph per package
import { existsSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';

// Every package the lock file installs for the page itself, not for its tools: only these can be
// bundled, which the build checks against the modules the bundle really holds.
export function bundledPackages(uiDir) {
  const lock = JSON.parse(readFileSync(join(uiDir, 'package-lock.json'), 'utf8'));
  const packages = [];
  for (const [path, entry] of Object.entries(lock.packages ?? {})) {
    if (path === '' || entry.dev === true || entry.devOptional === true) continue;
    const name = path.slice(path.lastIndexOf('node_modules/') + 'node_modules/'.length);
    const folder = join(uiDir, path);
    const licenceFile = existsSync(folder)
      ? readdirSync(folder).find((f) => /^(licen[cs]e|copying)(\.(md|txt))?$/i.test(f))
      : undefined;
    if (licenceFile === undefined) {
      throw new Error(`${name} ${entry.version}: no licence file in ${folder} (run npm ci in ui/)`);
    }
    if (typeof entry.license !== 'string' || entry.license === '') {
      throw new Error(`${name} ${entry.version}: the lock file names no licence`);
    }
    const text = readFileSync(join(folder, licenceFile), 'utf8').replace(/\r\n?/g, '\n').trim();
    packages.push({ name, version: entry.version, license: entry.license, text });
  }
  return packages.sort((a, b) => (a.name < b.name ? -1 : a.name > b.name ? 1 : 0));
}

// The package a module of the bundle comes from ("react-dom" for
// ".../node_modules/react-dom/cjs/react-dom.production.js"), or null for the page's own modules.
export function packageOfModule(id) {
  const at = id.lastIndexOf('/node_modules/');
  if (at < 0) return null;
  const [first, second] = id.slice(at + '/node_modules/'.length).split('/');
  return first?.startsWith('@') ? `${first}/${second}` : (first ?? null);
}

// npm's licence names as Debian's copyright format spells them.
const DEBIAN_LICENCE_NAMES = { MIT: 'Expat', 'BSD-2-Clause': 'BSD-2-clause', 'BSD-3-Clause': 'BSD-3-clause' };

function debianLicenceName(spdx) {
  return DEBIAN_LICENCE_NAMES[spdx] ?? spdx;
}

// A text as the continuation lines of a copyright field: each line indented, empty lines as " .".
function fieldLines(text) {
  return text
    .split('\n')
    .map((line) => (line.trim() === '' ? ' .' : ` ${line.trimEnd()}`))
    .join('\n');
}

// The copyright holders a licence text names ("Copyright (c) Meta Platforms, Inc. and affiliates."
// gives "Meta Platforms, Inc. and affiliates."), or the package's authors when it names none.
function holders(pkg) {
  const lines = pkg.text
    .split('\n')
    .map((line) => /^\s*copyright\s+(?:\(c\)\s*|©\s*)?(.+)$/i.exec(line)?.[1]?.trim())
    .filter((holder) => holder !== undefined && !/^(notice|holders?|owner)\b/i.test(holder));
  return lines.length > 0 ? lines : [`The ${pkg.name} authors`];
}

// Our own copyright file (machine-readable format) with a Files paragraph for each bundled package
// after its own Files paragraphs, and a stand-alone License paragraph, with the package's own text,
// for each licence ours lacks.
export function debianCopyright(own, packages) {
  const ownParagraphs = own.trim().split(/\n[ \t]*\n/);
  const lastFiles = ownParagraphs.findLastIndex((p) => p.startsWith('Files:'));
  if (lastFiles < 0) throw new Error('the copyright file has no Files paragraph');
  const known = new Set([...own.matchAll(/^License: (\S+)\s*$/gm)].map((m) => m[1]));
  const files = [];
  const texts = new Map();
  for (const pkg of packages) {
    const licence = debianLicenceName(pkg.license);
    files.push(
      [
        `Files: ui/node_modules/${pkg.name}/*`,
        `Copyright: ${holders(pkg).join('\n ')}`,
        `License: ${licence}`,
        `Comment: ${pkg.name} ${pkg.version}, built into the page of ferrolune-serve and ferrolune-window.`,
      ].join('\n'),
    );
    if (!known.has(licence) && !texts.has(licence)) texts.set(licence, pkg.text);
  }
  const paragraphs = [
    ...ownParagraphs.slice(0, lastFiles + 1),
    ...files,
    ...ownParagraphs.slice(lastFiles + 1),
    ...[...texts].map(([licence, text]) => `License: ${licence}\n${fieldLines(text)}`),
  ];
  return `${paragraphs.join('\n\n')}\n`;
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const [command, ownPath, outPath] = process.argv.slice(2);
  if (command !== 'copyright' || ownPath === undefined || outPath === undefined) {
    process.stderr.write('usage: node third-party.mjs copyright OWN_COPYRIGHT OUT\n');
    process.exit(2);
  }
  const uiDir = fileURLToPath(new URL('.', import.meta.url));
  writeFileSync(outPath, debianCopyright(readFileSync(ownPath, 'utf8'), bundledPackages(uiDir)));
}
