#!/usr/bin/env python3
"""Float64 reference of the Granite conformer encoder and its CTC head.

argv: model folder (config.json, model.safetensors), features (little-endian float32, 320 wide),
output path, precision ("baseline" or "fp16"). Writes the logits as little-endian float64. The
safetensors file is parsed here, not by the code under test.
"""
import json
import struct
import sys

import numpy as np


def tensors(path):
    with open(path, "rb") as f:
        data = f.read()
    (length,) = struct.unpack("<Q", data[:8])
    header = json.loads(data[8:8 + length])
    body = data[8 + length:]
    kinds = {"F16": "<f2", "F32": "<f4", "BF16": None, "U32": "<u4"}
    out, words = {}, {}
    for name, entry in header.items():
        if name == "__metadata__":
            continue
        begin, end = entry["data_offsets"]
        array = np.frombuffer(body[begin:end], dtype=kinds[entry["dtype"]])
        if entry["dtype"] == "U32":
            words[name] = array.reshape(entry["shape"])
        else:
            out[name] = array.astype(np.float64).reshape(entry["shape"])
    return out, words


def unpacked(words, scales, offsets, bits):
    """Affine codes: each row a little-endian bit stream in 32-bit words, w = scale * q + offset."""
    rows = words.shape[0]
    stream = np.unpackbits(words.astype("<u4").view(np.uint8).reshape(rows, -1), axis=1, bitorder="little")
    columns = stream.shape[1] // bits
    codes = (stream[:, :columns * bits].reshape(rows, columns, bits) * (1 << np.arange(bits))).sum(axis=2)
    group = columns // scales.shape[1]
    return codes * np.repeat(scales, group, axis=1) + np.repeat(offsets, group, axis=1)


def layer_norm(x, w, b):
    mean = x.mean(axis=-1, keepdims=True)
    var = ((x - mean) ** 2).mean(axis=-1, keepdims=True)
    return (x - mean) / np.sqrt(var + 1e-5) * w + b


def silu(x):
    return x / (1.0 + np.exp(-x))


def softmax(x):
    e = np.exp(x - x.max(axis=-1, keepdims=True))
    return e / e.sum(axis=-1, keepdims=True)


def main():
    folder, features_path, output_path, precision = sys.argv[1:5]
    config = json.load(open(folder + "/config.json"))
    enc = config["encoder_config"]
    t, words = tensors(folder + "/model.safetensors")
    for name, packed in words.items():
        module = name[: -len(".weight")]
        bits = config["quantization"]["bits"]
        t[name] = unpacked(packed, t.pop(module + ".scales"), t.pop(module + ".biases"), bits)
    heads, d, w, p = enc["num_attention_heads"], enc["head_dim"], enc["context_size"], enc["max_position_embeddings"]
    kernel, layers = enc["conv_kernel_size"], enc["num_hidden_layers"]
    store = (lambda x: x.astype(np.float16).astype(np.float64)) if precision == "fp16" else (lambda x: x)

    def linear(x, name, bias=True):
        y = x @ t[name + ".weight"].T
        return y + t[name + ".bias"] if bias else y

    x = store(np.fromfile(features_path, dtype="<f4").astype(np.float64).reshape(-1, 320))
    h = linear(x, "encoder.input_linear")
    for i in range(layers):
        pre = "encoder.layers.%d." % i
        norm = lambda y, n: layer_norm(y, t[pre + n + ".weight"], t[pre + n + ".bias"])
        ff = lambda y, n: linear(silu(linear(y, pre + n + ".linear1")), pre + n + ".linear2")
        h = h + 0.5 * ff(norm(h, "norm_feed_forward1"), "feed_forward1")
        a = norm(h, "norm_self_att")
        q, k, v = (linear(a, pre + "self_attn." + n, False) for n in ("q_proj", "k_proj", "v_proj"))
        table = t[pre + "self_attn.rel_pos_emb.weight"]
        mixed = np.zeros_like(q)
        frames = h.shape[0]
        for start in range(0, frames, w):
            length = min(w, frames - start)
            idx = np.clip(np.arange(length)[:, None] - np.arange(length)[None, :], -w, w) + p
            rel = table[idx]
            for head in range(heads):
                cols = slice(head * d, head * d + d)
                qb, kb, vb = (m[start:start + length, cols] for m in (q, k, v))
                scores = (qb @ kb.T + np.einsum("cd,crd->cr", qb, rel)) / np.sqrt(d)
                mixed[start:start + length, cols] = softmax(scores) @ vb
        h = h + linear(mixed, pre + "self_attn.o_proj")
        c_in = linear(norm(h, "norm_conv"), pre + "conv.pointwise_lin1")
        half = c_in.shape[1] // 2
        g = c_in[:, :half] / (1.0 + np.exp(-c_in[:, half:]))
        g = np.concatenate([np.zeros((kernel // 2, half)), g, np.zeros((kernel - 1 - kernel // 2, half))])
        stride = 2 if i in enc["subsample_layers"] else 1
        out_frames = (frames - 1) // stride + 1
        wt = t[pre + "conv.depthwise_conv.weight"].reshape(half, -1)
        conv = np.stack([(g[f * stride:f * stride + kernel] * wt.T).sum(axis=0) for f in range(out_frames)])
        bn = (conv - t[pre + "conv.norm.running_mean"]) / np.sqrt(t[pre + "conv.norm.running_var"] + 1e-5)
        bn = bn * t[pre + "conv.norm.weight"] + t[pre + "conv.norm.bias"]
        c = linear(silu(bn), pre + "conv.pointwise_lin2")
        if stride == 2:
            pairs = frames // 2
            h = h[:2 * pairs].reshape(pairs, 2, -1).mean(axis=1) + c[:pairs]
        else:
            h = h + c
        h = h + 0.5 * ff(norm(h, "norm_feed_forward2"), "feed_forward2")
        h = norm(h, "norm_out")
        if layers > 1 and i + 1 == layers // 2:
            h = h + linear(softmax(linear(h, "encoder.out")), "encoder.out_mid")
        h = store(h)
    linear(h, "encoder.out").astype("<f8").tofile(output_path)


if __name__ == "__main__":
    main()
