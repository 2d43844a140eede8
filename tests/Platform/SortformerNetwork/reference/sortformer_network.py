#!/usr/bin/env python3
"""Float64 reference of one streaming Sortformer step.

argv: model folder (config.json, model.safetensors), features (little-endian float32, mel
frames x mel bins), speaker cache and FIFO (float32, frames x width; may be empty files),
output folder. Writes each stage as little-endian float64 (frames x width) to
<stage>.f64: pre_encode, conformer.N, projection, transformer.N, predictions. The safetensors
file is parsed here, not by the code under test.
"""
import json
import math
import os
import struct
import sys

import numpy as np


def tensors(path):
    with open(path, "rb") as f:
        data = f.read()
    (length,) = struct.unpack("<Q", data[:8])
    header = json.loads(data[8:8 + length])
    body = data[8 + length:]
    kinds = {"F16": "<f2", "F32": "<f4"}
    out = {}
    for name, entry in header.items():
        if name == "__metadata__":
            continue
        begin, end = entry["data_offsets"]
        out[name] = np.frombuffer(body[begin:end], dtype=kinds[entry["dtype"]]).astype(np.float64).reshape(
            entry["shape"])
    return out


def layer_norm(x, w, b):
    mean = x.mean(axis=-1, keepdims=True)
    var = ((x - mean) ** 2).mean(axis=-1, keepdims=True)
    return (x - mean) / np.sqrt(var + 1e-5) * w + b


def swish(x):
    return x / (1.0 + np.exp(-x))


def relu(x):
    return np.maximum(x, 0.0)


def softmax(x):
    e = np.exp(x - x.max(axis=-1, keepdims=True))
    return e / e.sum(axis=-1, keepdims=True)


def linear(w, prefix, x, bias=True):
    weight = w[prefix + ".weight"]
    weight = weight.reshape(weight.shape[0], weight.shape[1])
    y = x @ weight.T
    return y + w[prefix + ".bias"] if bias else y


def conv2d_stride2(x, weight, bias, groups):
    """x: channels x time x bins; 3x3 kernel, stride 2, padding 1."""
    channels_in, time, bins = x.shape
    out_channels = weight.shape[0]
    padded = np.pad(x, ((0, 0), (1, 1), (1, 1)))
    out_time, out_bins = (time - 1) // 2 + 1, (bins - 1) // 2 + 1
    out = np.zeros((out_channels, out_time, out_bins))
    per_group = out_channels // groups
    for o in range(out_channels):
        g = o // per_group
        inputs = range(g * (channels_in // groups), (g + 1) * (channels_in // groups))
        for local, i in enumerate(inputs):
            for dt in range(3):
                for df in range(3):
                    out[o] += weight[o, local, dt, df] * padded[i, dt:dt + 2 * out_time:2, df:df + 2 * out_bins:2]
        out[o] += bias[o]
    return out


def pre_encode(w, features):
    x = features[None, :, :]  # one channel, time x bins
    x = relu(conv2d_stride2(x, w["encoder.pre_encode.conv.0.weight"], w["encoder.pre_encode.conv.0.bias"], 1))
    for depthwise, pointwise in ((2, 3), (5, 6)):
        channels = x.shape[0]
        x = conv2d_stride2(x, w["encoder.pre_encode.conv.%d.weight" % depthwise],
                           w["encoder.pre_encode.conv.%d.bias" % depthwise], channels)
        pw = w["encoder.pre_encode.conv.%d.weight" % pointwise].reshape(channels, channels)
        x = relu(np.einsum("oc,ctf->otf", pw, x) + w["encoder.pre_encode.conv.%d.bias" % pointwise][:, None, None])
    channels, time, bins = x.shape
    flat = x.transpose(1, 0, 2).reshape(time, channels * bins)
    return linear(w, "encoder.pre_encode.out", flat)


def rel_shift(x):
    """Transformer-XL's shift: query i, key j takes the column of relative position i - j."""
    heads, queries, positions = x.shape
    x = np.pad(x, ((0, 0), (0, 0), (1, 0)))
    x = x.reshape(heads, positions + 1, queries)[:, 1:].reshape(heads, queries, positions)
    return x[:, :, :queries]


def conformer_layer(w, p, x, heads, kernel):
    t, d = x.shape
    dk = d // heads

    def feed_forward(prefix, norm, h):
        y = linear(w, prefix + ".linear2", swish(linear(w, prefix + ".linear1", layer_norm(h, *norm))))
        return h + 0.5 * y

    x = feed_forward(p + "feed_forward1", (w[p + "norm_feed_forward1.weight"], w[p + "norm_feed_forward1.bias"]), x)
    n = layer_norm(x, w[p + "norm_self_att.weight"], w[p + "norm_self_att.bias"])
    q = linear(w, p + "self_attn.linear_q", n).reshape(t, heads, dk).transpose(1, 0, 2)
    k = linear(w, p + "self_attn.linear_k", n).reshape(t, heads, dk).transpose(1, 0, 2)
    v = linear(w, p + "self_attn.linear_v", n).reshape(t, heads, dk).transpose(1, 0, 2)
    positions = np.arange(t - 1, -t, -1, dtype=np.float64)[:, None]
    rates = np.exp(np.arange(0, d, 2, dtype=np.float64) * -(math.log(10000.0) / d))
    pe = np.zeros((2 * t - 1, d))
    pe[:, 0::2] = np.sin(positions * rates)
    pe[:, 1::2] = np.cos(positions * rates)
    pos = linear(w, p + "self_attn.linear_pos", pe, bias=False).reshape(2 * t - 1, heads, dk).transpose(1, 0, 2)
    qu = q + w[p + "self_attn.pos_bias_u"][:, None, :]
    qv = q + w[p + "self_attn.pos_bias_v"][:, None, :]
    scores = (qu @ k.transpose(0, 2, 1) + rel_shift(qv @ pos.transpose(0, 2, 1))) / math.sqrt(dk)
    mixed = (softmax(scores) @ v).transpose(1, 0, 2).reshape(t, d)
    x = x + linear(w, p + "self_attn.linear_out", mixed)

    n = layer_norm(x, w[p + "norm_conv.weight"], w[p + "norm_conv.bias"])
    doubled = linear(w, p + "conv.pointwise_conv1", n)
    gated = doubled[:, :d] / (1.0 + np.exp(-doubled[:, d:]))
    padded = np.pad(gated, ((kernel // 2, kernel // 2), (0, 0)))
    taps = w[p + "conv.depthwise_conv.weight"][:, 0, :]
    conv = sum(padded[i:i + t] * taps[:, i] for i in range(kernel)) + w[p + "conv.depthwise_conv.bias"]
    conv = (conv - w[p + "conv.batch_norm.running_mean"]) / np.sqrt(w[p + "conv.batch_norm.running_var"] + 1e-5)
    conv = conv * w[p + "conv.batch_norm.weight"] + w[p + "conv.batch_norm.bias"]
    x = x + linear(w, p + "conv.pointwise_conv2", swish(conv))

    x = feed_forward(p + "feed_forward2", (w[p + "norm_feed_forward2.weight"], w[p + "norm_feed_forward2.bias"]), x)
    return layer_norm(x, w[p + "norm_out.weight"], w[p + "norm_out.bias"])


def transformer_layer(w, p, x, heads):
    t, d = x.shape
    dk = d // heads
    q = linear(w, p + "first_sub_layer.query_net", x).reshape(t, heads, dk).transpose(1, 0, 2)
    k = linear(w, p + "first_sub_layer.key_net", x).reshape(t, heads, dk).transpose(1, 0, 2)
    v = linear(w, p + "first_sub_layer.value_net", x).reshape(t, heads, dk).transpose(1, 0, 2)
    mixed = (softmax(q @ k.transpose(0, 2, 1) / math.sqrt(dk)) @ v).transpose(1, 0, 2).reshape(t, d)
    x = layer_norm(x + linear(w, p + "first_sub_layer.out_projection", mixed), w[p + "layer_norm_1.weight"],
                   w[p + "layer_norm_1.bias"])
    y = linear(w, p + "second_sub_layer.dense_out", relu(linear(w, p + "second_sub_layer.dense_in", x)))
    return layer_norm(x + y, w[p + "layer_norm_2.weight"], w[p + "layer_norm_2.bias"])


def main():
    folder, features_path, cache_path, fifo_path, out = sys.argv[1:6]
    with open(os.path.join(folder, "config.json")) as f:
        config = json.load(f)
    w = tensors(os.path.join(folder, "model.safetensors"))
    bins, d = config["mel_bins"], config["encoder"]["d_model"]

    def load(path, width):
        return np.fromfile(path, dtype="<f4").astype(np.float64).reshape(-1, width)

    def save(stage, values):
        values.astype("<f8").tofile(os.path.join(out, stage + ".f64"))

    chunk = pre_encode(w, load(features_path, bins))
    save("pre_encode", chunk)
    x = np.concatenate([load(cache_path, d), load(fifo_path, d), chunk])
    if config["encoder"]["xscaling"]:
        x = x * math.sqrt(d)
    for index in range(config["encoder"]["layers"]):
        x = conformer_layer(w, "encoder.layers.%d." % index, x, config["encoder"]["heads"],
                            config["encoder"]["conv_kernel"])
        save("conformer.%d" % index, x)
    x = linear(w, "sortformer_modules.encoder_proj", x)
    save("projection", x)
    for index in range(config["transformer"]["layers"]):
        x = transformer_layer(w, "transformer_encoder.layers.%d." % index, x, config["transformer"]["heads"])
        save("transformer.%d" % index, x)
    x = linear(w, "sortformer_modules.first_hidden_to_hidden", relu(x))
    x = linear(w, "sortformer_modules.single_hidden_to_spks", relu(x))
    save("predictions", 1.0 / (1.0 + np.exp(-x)))


if __name__ == "__main__":
    main()
