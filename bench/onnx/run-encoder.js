#!/usr/bin/env node
// Runs an encoder graph written by export-encoder.py in ONNX Runtime on the CPU at a given thread
// count, one inference at a time, as the app's encoder runs.
//
//   run-encoder.js MODEL --threads N [--bins 128] --frames T [--iterations R]
//       R timed runs on T random feature frames after one warm-up; prints their median (JSON).
//   run-encoder.js MODEL --threads N [--bins 128] --input FEATURES.f32 --output ENCODED.f32
//       one run on the given frame-major f32 features; writes the encoded frames as f32.
//   run-encoder.js MODEL --threads N [--bins 128] --frames T --serve
//       after one warm-up prints "ready"; then each "run" line on standard input is one timed run,
//       answered with its milliseconds on a line; ends at the end of input. For interleaving.
'use strict';

const fs = require('node:fs');
const path = require('node:path');
const readline = require('node:readline');
const ort = require(path.join(__dirname, 'node_modules', 'onnxruntime-node'));

function options(argv) {
  const result = { bins: 128, iterations: 10 };
  const positional = [];
  for (let i = 0; i < argv.length; ++i) {
    const arg = argv[i];
    if (arg === '--serve') result.serve = true;
    else if (arg.startsWith('--')) {
      if (i + 1 >= argv.length) throw new Error(`${arg} needs a value`);
      result[arg.slice(2)] = argv[++i];
    } else positional.push(arg);
  }
  if (positional.length !== 1) throw new Error('give one model path');
  result.model = positional[0];
  for (const key of ['threads', 'bins', 'frames', 'iterations'])
    if (result[key] !== undefined) {
      const value = Number(result[key]);
      if (!Number.isInteger(value) || value < 1) throw new Error(`--${key} is not a positive whole number`);
      result[key] = value;
    }
  if (!result.threads) throw new Error('--threads is required');
  return result;
}

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = sorted.length >> 1;
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
}

// The same smooth, bounded values each run: nothing for the graph to skip.
function features(frames, bins) {
  const values = new Float32Array(frames * bins);
  for (let i = 0; i < values.length; ++i) values[i] = Math.sin(i * 0.37) * 0.8 + Math.cos(i * 0.011) * 0.3;
  return values;
}

async function main() {
  const o = options(process.argv.slice(2));
  const session = await ort.InferenceSession.create(o.model, {
    executionProviders: ['cpu'],
    intraOpNumThreads: o.threads,
    interOpNumThreads: 1,
    executionMode: 'sequential',
    graphOptimizationLevel: 'all',
  });
  const run = async (values) => {
    const frames = values.length / o.bins;
    const result = await session.run({ features: new ort.Tensor('float32', values, [frames, o.bins]) });
    return result.encoded;
  };

  if (o.input) {
    const bytes = fs.readFileSync(o.input);
    if (bytes.length % (4 * o.bins)) throw new Error(`${o.input} is no whole number of ${o.bins}-value frames`);
    const values = new Float32Array(bytes.buffer, bytes.byteOffset, bytes.length / 4).slice();
    const encoded = await run(values);
    fs.writeFileSync(o.output, Buffer.from(encoded.data.buffer, encoded.data.byteOffset, encoded.data.byteLength));
    console.log(JSON.stringify({ frames: encoded.dims[0], width: encoded.dims[1] }));
    return;
  }

  if (!o.frames) throw new Error('--frames is required');
  const input = features(o.frames, o.bins);
  await run(input);
  const timed = async () => {
    const start = process.hrtime.bigint();
    await run(input);
    return Number(process.hrtime.bigint() - start) / 1e6;
  };
  if (o.serve) {
    console.log('ready');
    for await (const line of readline.createInterface({ input: process.stdin })) {
      if (line.trim() !== 'run') throw new Error(`unknown request: ${line}`);
      console.log((await timed()).toFixed(3));
    }
    return;
  }
  const times = [];
  for (let i = 0; i < o.iterations; ++i) times.push(await timed());
  console.log(JSON.stringify({ threads: o.threads, frames: o.frames, median_ms: median(times), times_ms: times }));
}

main().catch((error) => {
  console.error(`run-encoder: ${error.message}`);
  process.exit(1);
});
