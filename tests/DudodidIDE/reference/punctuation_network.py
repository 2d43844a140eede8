#!/usr/bin/env python3
"""Float64 reference of the punctuation token classifier.

argv: model folder (mlx_config.json, model.safetensors), window ids (comma separated), output
path. Writes the post, pre, boundary and capitalisation logits, each [ids, width] row-major, one
after another as little-endian float64. Packed codes are unpacked here, not by the code under test.
"""
import json
import math
import sys

import numpy as np

from granite_encoder import softmax, tensors, unpacked


def main():
    folder, ids_text, output_path = sys.argv[1:4]
    config = json.load(open(folder + "/mlx_config.json"))
    t, words = tensors(folder + "/model.safetensors")
    for name, packed in words.items():
        module = name[: -len(".weight")]
        biases = t.pop(module + ".biases", None)
        scales = t.pop(module + ".scales")
        if biases is None:
            biases = np.zeros_like(scales)
        t[name] = unpacked(packed, scales, biases, config["quantization"]["bits"])
    eps = config["layer_norm_epsilon"]
    hidden, heads = config["hidden_size"], config["num_attention_heads"]
    d = hidden // heads
    erf = np.vectorize(math.erf)

    def linear(x, name):
        y = x @ t[name + ".weight"].T
        return y + t[name + ".bias"] if name + ".bias" in t else y

    def norm(x, name):
        mean = x.mean(axis=-1, keepdims=True)
        var = ((x - mean) ** 2).mean(axis=-1, keepdims=True)
        y = (x - mean) / np.sqrt(var + eps)
        if name + ".weight" in t:
            y = y * t[name + ".weight"]
        return y + t[name + ".bias"] if name + ".bias" in t else y

    def head(x, name):
        return linear(np.maximum(linear(x, name + ".0"), 0.0), name + ".1")

    ids = [int(i) for i in ids_text.split(",")]
    n = len(ids)
    x = t["embeddings.word.weight"][ids] + t["embeddings.position.weight"][:n] + t["embeddings.token_type.weight"][0]
    h = norm(x, "embeddings.norm")
    for i in range(config["num_hidden_layers"]):
        layer = "layers.%d" % i
        q, k, v = (linear(h, layer + part) for part in (".query", ".key", ".value"))
        context = np.zeros_like(h)
        for j in range(heads):
            cols = slice(j * d, j * d + d)
            context[:, cols] = softmax(q[:, cols] @ k[:, cols].T / math.sqrt(d)) @ v[:, cols]
        h1 = norm(h + linear(context, layer + ".attention_output"), layer + ".attention_norm")
        inner = linear(h1, layer + ".intermediate")
        inner = inner * (1.0 + erf(inner / math.sqrt(2.0))) / 2.0
        h = norm(h1 + linear(inner, layer + ".output"), layer + ".output_norm")
    post = head(h, "decoder.post")
    pre = head(h, "decoder.pre")
    punctuation = t["decoder.punctuation_embedding.weight"][post.argmax(axis=-1)]
    boundary = head(np.concatenate([h, punctuation], axis=-1), "decoder.seg")
    previous = np.concatenate([[0.0], boundary.argmax(axis=-1)[:-1]]).reshape(n, 1)
    cap = head(np.concatenate([h, previous], axis=-1), "decoder.cap")
    np.concatenate([a.ravel() for a in (post, pre, boundary, cap)]).astype("<f8").tofile(output_path)


if __name__ == "__main__":
    main()
