#!/usr/bin/env node
// Runs a BERT sentence encoder graph (input_ids, attention_mask, token_type_ids → last_hidden_state)
// in ONNX Runtime on the CPU at a given thread count, one text at a time as the app embeds them,
// each ending in the mean over its tokens and L2 normalisation.
//
//   run-sentence.js MODEL --threads N --ids IDS.json
//       IDS.json: a JSON array of token-id arrays. After one warm-up prints "ready"; then each line
//       "run FIRST COUNT" on standard input embeds texts FIRST .. FIRST+COUNT-1 one after another and
//       is answered with the milliseconds they took; "vector I" answers text I's vector (JSON);
//       "memory" answers the peak and the starting resident memory in bytes; "batch FIRST COUNT SIZE"
//       embeds them SIZE at a time, each group padded to its longest text with the attention mask
//       over the padding; "version" answers ONNX Runtime's version. Ends at the end of input.
'use strict';

const fs = require('node:fs');
const path = require('node:path');
const readline = require('node:readline');
const startRss = process.memoryUsage().rss;
const ort = require(path.join(__dirname, 'node_modules', 'onnxruntime-node'));

function options(argv) {
  const result = {};
  const positional = [];
  for (let i = 0; i < argv.length; ++i) {
    const arg = argv[i];
    if (arg.startsWith('--')) {
      if (i + 1 >= argv.length) throw new Error(`${arg} needs a value`);
      result[arg.slice(2)] = argv[++i];
    } else positional.push(arg);
  }
  if (positional.length !== 1) throw new Error('give one model path');
  result.model = positional[0];
  result.threads = Number(result.threads);
  if (!Number.isInteger(result.threads) || result.threads < 1) throw new Error('--threads is not a positive whole number');
  if (!result.ids) throw new Error('--ids is required');
  return result;
}

async function main() {
  const o = options(process.argv.slice(2));
  const texts = JSON.parse(fs.readFileSync(o.ids, 'utf8'));
  const session = await ort.InferenceSession.create(o.model, {
    executionProviders: ['cpu'],
    intraOpNumThreads: o.threads,
    interOpNumThreads: 1,
    executionMode: 'sequential',
    graphOptimizationLevel: 'all',
  });
  // The texts of `group` in one run, padded to the longest; each vector the mean over its own tokens.
  const embedGroup = async (group) => {
    const rows = group.length;
    const n = Math.max(...group.map((ids) => ids.length));
    const ids = new BigInt64Array(rows * n);
    const mask = new BigInt64Array(rows * n);
    group.forEach((text, row) =>
      text.forEach((id, t) => {
        ids[row * n + t] = BigInt(id);
        mask[row * n + t] = 1n;
      }),
    );
    const feeds = {
      input_ids: new ort.Tensor('int64', ids, [rows, n]),
      attention_mask: new ort.Tensor('int64', mask, [rows, n]),
    };
    if (session.inputNames.includes('token_type_ids'))
      feeds.token_type_ids = new ort.Tensor('int64', new BigInt64Array(rows * n), [rows, n]);
    const hidden = (await session.run(feeds)).last_hidden_state;
    const width = hidden.dims[2];
    return group.map((text, row) => {
      const pooled = new Float64Array(width);
      for (let t = 0; t < text.length; ++t)
        for (let i = 0; i < width; ++i) pooled[i] += hidden.data[(row * n + t) * width + i];
      let norm = 0;
      for (let i = 0; i < width; ++i) norm += (pooled[i] / text.length) ** 2;
      norm = Math.sqrt(norm);
      return Array.from(pooled, (v) => v / text.length / norm);
    });
  };
  const embed = async (ids) => (await embedGroup([ids]))[0];
  await embed(texts[0]);
  console.log('ready');
  for await (const line of readline.createInterface({ input: process.stdin })) {
    const [request, a, b, c] = line.trim().split(/\s+/);
    if (request === 'run' || request === 'batch') {
      const first = Number(a), count = Number(b), size = request === 'batch' ? Number(c) : 1;
      const start = process.hrtime.bigint();
      for (let at = first; at < first + count; at += size)
        await embedGroup(texts.slice(at, Math.min(at + size, first + count)));
      console.log((Number(process.hrtime.bigint() - start) / 1e6).toFixed(3));
    } else if (request === 'vector') {
      console.log(JSON.stringify(await embed(texts[Number(a)])));
    } else if (request === 'version') {
      console.log(require(path.join(__dirname, 'node_modules', 'onnxruntime-node', 'package.json')).version);
    } else if (request === 'memory') {
      console.log(JSON.stringify({ peak: process.resourceUsage().maxRSS * 1024, start: startRss }));
    } else throw new Error(`unknown request: ${line}`);
  }
}

main().catch((error) => {
  console.error(`run-sentence: ${error.message}`);
  process.exit(1);
});
