// The MCP inspector's command-line client, run from its own build folder (it reads its
// package.json relative to the working directory):  node inspector-cli.mjs ARGUMENTS...
// Prints one line "inspector-cli: JSON" with its exit status, output and errors, then exits.
import { spawnSync } from 'node:child_process';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const build = join(dirname(fileURLToPath(import.meta.url)), 'node_modules/@modelcontextprotocol/inspector-cli/build');
const run = spawnSync(process.execPath, [join(build, 'index.js'), ...process.argv.slice(2)], {
  cwd: build,
  encoding: 'utf8',
  timeout: 30000,
});
console.log(`inspector-cli: ${JSON.stringify({ status: run.status, stdout: run.stdout, stderr: run.stderr })}`);
