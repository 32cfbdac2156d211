// Holds what the backend really answers against what the page expects of it, so that a renamed
// key, a changed type or a new command cannot reach the page unnoticed.
//
//   node tests/contract/check.mjs build/app/contract_samples ui
//
// contract_samples writes the command table's names, real replies of every command and the scan
// events' payloads. This script checks that ui/src/lib/commands.ts calls exactly the table's
// commands, then writes every reply as a TypeScript literal that must satisfy the result type of
// its command's function (an IpcError for an error reply, the event's payload type for an event),
// and has the TypeScript compiler check them: a key the type lacks, a key it wants and the reply
// lacks, and a value of another type each fail with the compiler's message.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';

const [samplesProgram, uiArg] = process.argv.slice(2);
if (!samplesProgram || !uiArg) {
  console.error('usage: check.mjs CONTRACT_SAMPLES UI_FOLDER');
  process.exit(2);
}
const ui = resolve(uiArg);
const tsc = join(ui, 'node_modules', 'typescript', 'bin', 'tsc');
const work = mkdtempSync(join(tmpdir(), 'ferrolune-contract-'));
const problems = [];

try {
  const samplesFile = join(work, 'samples.json');
  try {
    execFileSync(samplesProgram, [samplesFile], { stdio: ['ignore', 'inherit', 'pipe'] });
  } catch (error) {
    problems.push(`contract_samples failed: ${String(error.stderr ?? error.message).trim()}`);
  }
  const samples = JSON.parse(readFileSync(samplesFile, 'utf8'));

  // The command names: the table's against the page's calls.
  const commandsSource = readFileSync(join(ui, 'src', 'lib', 'commands.ts'), 'utf8');
  const called = new Set([...commandsSource.matchAll(/call<[^>]*>\(\s*'([a-z_]+)'/g)].map((m) => m[1]));
  const table = new Set(samples.commands);
  for (const name of table) if (!called.has(name)) problems.push(`commands.ts has no function for the command ${name}`);
  for (const name of called) if (!table.has(name)) problems.push(`commands.ts calls ${name}, which the backend does not have`);

  const camel = (name) => name.replace(/_([a-z])/g, (_, c) => c.toUpperCase());
  const lines = [
    `import type { commands } from ${JSON.stringify(join(ui, 'src', 'lib', 'commands'))};`,
    `import type { BackendEvents, IpcError } from ${JSON.stringify(join(ui, 'src', 'types', 'records'))};`,
    'type Reply<K extends keyof typeof commands> = Awaited<ReturnType<(typeof commands)[K]>>;',
  ];
  samples.replies.forEach((reply, i) => {
    const where = `${reply.command} ${JSON.stringify(reply.args)}`;
    const literal = JSON.stringify(reply.body);
    if (reply.kind === 'result') {
      lines.push(`// ${where}`, `export const reply${i} = ${literal} satisfies Reply<'${camel(reply.command)}'>;`);
    } else if (reply.kind === 'error') {
      lines.push(`// ${where}`, `export const reply${i} = ${literal} satisfies IpcError;`);
    } else {
      problems.push(`the sample ${where} was ${reply.kind}: ${reply.body}`);
    }
  });
  for (const [name, payloads] of Object.entries(samples.events)) {
    if (payloads.length === 0) problems.push(`the scan sent no ${name} event`);
    payloads.forEach((payload, i) => {
      lines.push(`export const event_${camel(name.replace('scan://', ''))}${i} = ${JSON.stringify(payload)} satisfies BackendEvents['${name}'];`);
    });
  }
  writeFileSync(join(work, 'contract.ts'), lines.join('\n') + '\n');
  writeFileSync(
    join(work, 'tsconfig.json'),
    JSON.stringify({
      compilerOptions: {
        strict: true,
        noEmit: true,
        target: 'ES2022',
        lib: ['ES2022', 'DOM'],
        module: 'ESNext',
        moduleResolution: 'Bundler',
        types: [],
        skipLibCheck: true,
      },
      files: ['contract.ts'],
    }),
  );
  try {
    execFileSync(process.execPath, [tsc, '-p', work], { stdio: 'pipe' });
  } catch (error) {
    const output = `${error.stdout ?? ''}${error.stderr ?? ''}`.trim();
    const source = readFileSync(join(work, 'contract.ts'), 'utf8').split('\n');
    // Each compiler message names a line of contract.ts; the comment above it names the command.
    for (const message of output.split('\n').filter((l) => l.includes('error TS'))) {
      const line = Number(/contract\.ts\((\d+),/.exec(message)?.[1] ?? 0);
      const command = source[line - 2]?.startsWith('//') ? source[line - 2].slice(3) : `line ${line}`;
      problems.push(`${command}: ${message.replace(/^.*error /, 'error ')}`);
    }
    if (!output.includes('error TS')) problems.push(`tsc failed: ${output}`);
  }
} finally {
  rmSync(work, { recursive: true, force: true });
}

if (problems.length) {
  for (const problem of problems) console.error(problem);
  process.exit(1);
}
console.log('the page agrees with every command and event of the backend');
