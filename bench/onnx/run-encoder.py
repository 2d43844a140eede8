#!/usr/bin/env python3
# run-encoder.js's runner for pip's onnxruntime, with the same session options and stdin protocol:
#
#   run-encoder.py MODEL --threads N [--bins 128] --frames T --serve
#       after one warm-up prints "ready"; then each "run" line on standard input is one timed run,
#       answered with its milliseconds on a line; ends at the end of input.
#   run-encoder.py MODEL --threads N [--bins 128] --input FEATURES.f32 --output ENCODED.f32
#       one run on the given frame-major f32 features; writes the encoded frames as f32.
#   run-encoder.py --version
#       the onnxruntime version.
#
# Run it with the Python that has onnxruntime (a venv: python3 -m venv DIR; DIR/bin/pip install
# onnxruntime onnx numpy).
import argparse
import sys
import time

import numpy as np
import onnxruntime as ort


def features(frames, bins):
    # run-encoder.js's values: smooth and bounded, nothing for the graph to skip.
    i = np.arange(frames * bins, dtype=np.float64)
    return (np.sin(i * 0.37) * 0.8 + np.cos(i * 0.011) * 0.3).astype(np.float32).reshape(frames, bins)


def main():
    if sys.argv[1:] == ["--version"]:
        print(ort.__version__)
        return 0
    parser = argparse.ArgumentParser()
    parser.add_argument("model")
    parser.add_argument("--threads", type=int, required=True)
    parser.add_argument("--bins", type=int, default=128)
    parser.add_argument("--frames", type=int)
    parser.add_argument("--serve", action="store_true")
    parser.add_argument("--input")
    parser.add_argument("--output")
    o = parser.parse_args()
    options = ort.SessionOptions()
    options.intra_op_num_threads = o.threads
    options.inter_op_num_threads = 1
    options.execution_mode = ort.ExecutionMode.ORT_SEQUENTIAL
    options.graph_optimization_level = ort.GraphOptimizationLevel.ORT_ENABLE_ALL
    session = ort.InferenceSession(o.model, options, providers=["CPUExecutionProvider"])

    def run(values):
        return session.run(["encoded"], {"features": values})[0]

    if o.input:
        values = np.fromfile(o.input, dtype=np.float32)
        if values.size % o.bins:
            raise SystemExit(f"{o.input} is no whole number of {o.bins}-value frames")
        encoded = run(values.reshape(-1, o.bins))
        encoded.astype(np.float32).tofile(o.output)
        print(f'{{"frames": {encoded.shape[0]}, "width": {encoded.shape[1]}}}')
        return 0
    if not o.frames or not o.serve:
        raise SystemExit("give --frames and --serve, or --input and --output")
    values = features(o.frames, o.bins)
    run(values)
    print("ready", flush=True)
    for line in sys.stdin:
        if line.strip() != "run":
            raise SystemExit(f"unknown request: {line.strip()}")
        start = time.perf_counter_ns()
        run(values)
        print(f"{(time.perf_counter_ns() - start) / 1e6:.3f}", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
