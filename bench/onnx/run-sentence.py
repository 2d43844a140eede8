#!/usr/bin/env python3
# run-sentence.js's requests answered by ONNX Runtime for Python (pip's onnxruntime, which may be
# newer than the node package), with the same session options:
#
#   run-sentence.py MODEL --threads N --ids IDS.json
#
# Beside "run", "vector" and "memory", "batch FIRST COUNT SIZE" embeds texts FIRST .. FIRST+COUNT-1
# SIZE at a time, each group padded to its longest text with the attention mask over the padding,
# and is answered with the milliseconds they took; "version" answers ONNX Runtime's version.
import argparse
import json
import resource
import sys
import time

import numpy as np
import onnxruntime as ort


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("model")
    parser.add_argument("--threads", type=int, required=True)
    parser.add_argument("--ids", required=True)
    args = parser.parse_args()
    if args.threads < 1:
        sys.exit("run-sentence: --threads is not a positive whole number")
    with open(args.ids, encoding="utf-8") as file:
        texts = json.load(file)
    options = ort.SessionOptions()
    options.intra_op_num_threads = args.threads
    options.inter_op_num_threads = 1
    options.execution_mode = ort.ExecutionMode.ORT_SEQUENTIAL
    options.graph_optimization_level = ort.GraphOptimizationLevel.ORT_ENABLE_ALL
    session = ort.InferenceSession(args.model, options, providers=["CPUExecutionProvider"])
    names = {i.name for i in session.get_inputs()}

    def embed(group):
        longest = max(len(ids) for ids in group)
        input_ids = np.zeros((len(group), longest), dtype=np.int64)
        mask = np.zeros((len(group), longest), dtype=np.int64)
        for row, ids in enumerate(group):
            input_ids[row, : len(ids)] = ids
            mask[row, : len(ids)] = 1
        feeds = {"input_ids": input_ids, "attention_mask": mask}
        if "token_type_ids" in names:
            feeds["token_type_ids"] = np.zeros_like(input_ids)
        hidden = session.run(["last_hidden_state"], feeds)[0].astype(np.float64)
        pooled = (hidden * mask[:, :, None]).sum(axis=1) / mask.sum(axis=1, keepdims=True)
        return pooled / np.linalg.norm(pooled, axis=1, keepdims=True)

    start_rss = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024
    embed([texts[0]])
    print("ready", flush=True)
    for line in sys.stdin:
        request = line.split()
        if not request:
            continue
        if request[0] in ("run", "batch"):
            first, count = int(request[1]), int(request[2])
            size = int(request[3]) if request[0] == "batch" else 1
            start = time.perf_counter_ns()
            for at in range(first, first + count, size):
                embed(texts[at : min(at + size, first + count)])
            print(f"{(time.perf_counter_ns() - start) / 1e6:.3f}", flush=True)
        elif request[0] == "vector":
            print(json.dumps(embed([texts[int(request[1])]])[0].tolist()), flush=True)
        elif request[0] == "memory":
            peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024
            print(json.dumps({"peak": peak, "start": start_rss}), flush=True)
        elif request[0] == "version":
            print(ort.__version__, flush=True)
        else:
            sys.exit(f"run-sentence: unknown request: {line.strip()}")


if __name__ == "__main__":
    main()
