#!/usr/bin/env python3
"""Float64 FastConformer encoder from the network's definition, for the speech models' references.

The safetensors file is parsed here, not by the code under test; a matrix stored as <name>.q8_0
(U8, [rows, columns / 32 * 34]: per row, blocks of an f16 scale and 32 int8 codes) is read back as
the values its blocks stand for.
"""
import json
import math
import struct

import numpy as np


def tensors(path):
    with open(path, "rb") as f:
        data = f.read()
    (length,) = struct.unpack("<Q", data[:8])
    header = json.loads(data[8:8 + length])
    body = data[8 + length:]
    out = {}
    for name, entry in header.items():
        if name == "__metadata__":
            continue
        begin, end = entry["data_offsets"]
        raw = body[begin:end]
        if name.endswith(".q8_0"):
            rows, packed = entry["shape"]
            blocks = np.frombuffer(raw, dtype=np.uint8).reshape(rows, packed // 34, 34)
            scales = blocks[:, :, 0:2].copy().view("<f2").astype(np.float64)
            codes = blocks[:, :, 2:].copy().view(np.int8).astype(np.float64)
            out[name[:-len(".q8_0")]] = (codes * scales).reshape(rows, packed // 34 * 32)
        else:
            kinds = {"F16": "<f2", "F32": "<f4"}
            out[name] = np.frombuffer(raw, dtype=kinds[entry["dtype"]]).astype(np.float64).reshape(entry["shape"])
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


def pre_encode(w, mel, length=None):
    """dw_striding: conv 1 -> C (3x3, stride 2), relu, then twice depthwise 3x3 stride 2 and
    pointwise 1x1, relu; each frame's channels flattened, bins within them, then a linear map.
    Frames from `length` on (none by default) are padding, zeroed before every layer as NeMo's
    masked subsampling does, the length shrinking with each stride; returns the frames and the
    valid count."""
    t = mel.shape[0] if length is None else length

    def masked(x, valid):
        x = x.copy()
        x[:, valid:, :] = 0.0
        return x

    x = masked(mel[None, :, :], t)
    x = conv2d_stride2(x, w["encoder.pre_encode.conv.0.weight"], w["encoder.pre_encode.conv.0.bias"], 1)
    t = (t - 1) // 2 + 1
    x = relu(masked(x, t))
    for depthwise, pointwise in ((2, 3), (5, 6)):
        channels = x.shape[0]
        x = conv2d_stride2(x, w["encoder.pre_encode.conv.%d.weight" % depthwise],
                           w["encoder.pre_encode.conv.%d.bias" % depthwise], channels)
        t = (t - 1) // 2 + 1
        x = masked(x, t)
        pw = w["encoder.pre_encode.conv.%d.weight" % pointwise].reshape(channels, channels)
        x = relu(masked(np.einsum("oc,ctf->otf", pw, x) + w["encoder.pre_encode.conv.%d.bias" % pointwise][:, None, None], t))
    channels, time, bins = x.shape
    return linear(w, "encoder.pre_encode.out", x.transpose(1, 0, 2).reshape(time, channels * bins)), t


def rel_shift(x):
    """Transformer-XL's shift: query i, key j takes the column of relative position i - j."""
    heads, queries, positions = x.shape
    x = np.pad(x, ((0, 0), (0, 0), (1, 0)))
    x = x.reshape(heads, positions + 1, queries)[:, 1:].reshape(heads, queries, positions)
    return x[:, :, :queries]


def conformer_layer(w, p, x, heads, kernel, bias=True, length=None):
    """One layer; `bias`: the linear maps and convolutions have biases (NeMo's use_bias). Frames
    from `length` on (none by default) are padding: no frame attends to them, as NeMo's -10000
    scores then zeroed weights, and they are zeroed before the depthwise convolution."""
    t, d = x.shape
    valid = t if length is None else length
    dk = d // heads

    def feed_forward(prefix, h):
        n = layer_norm(h, w[p + "norm_" + prefix + ".weight"], w[p + "norm_" + prefix + ".bias"])
        return h + 0.5 * linear(w, p + prefix + ".linear2", swish(linear(w, p + prefix + ".linear1", n, bias)), bias)

    x = feed_forward("feed_forward1", x)
    n = layer_norm(x, w[p + "norm_self_att.weight"], w[p + "norm_self_att.bias"])
    q = linear(w, p + "self_attn.linear_q", n, bias).reshape(t, heads, dk).transpose(1, 0, 2)
    k = linear(w, p + "self_attn.linear_k", n, bias).reshape(t, heads, dk).transpose(1, 0, 2)
    v = linear(w, p + "self_attn.linear_v", n, bias).reshape(t, heads, dk).transpose(1, 0, 2)
    # Relative positions t - 1 down to -(t - 1), sinusoids interleaved sin, cos.
    positions = np.arange(t - 1, -t, -1, dtype=np.float64)[:, None]
    rates = np.exp(np.arange(0, d, 2, dtype=np.float64) * -(math.log(10000.0) / d))
    pe = np.zeros((2 * t - 1, d))
    pe[:, 0::2] = np.sin(positions * rates)
    pe[:, 1::2] = np.cos(positions * rates)
    pos = linear(w, p + "self_attn.linear_pos", pe, bias=False).reshape(2 * t - 1, heads, dk).transpose(1, 0, 2)
    qu = q + w[p + "self_attn.pos_bias_u"][:, None, :]
    qv = q + w[p + "self_attn.pos_bias_v"][:, None, :]
    scores = (qu @ k.transpose(0, 2, 1) + rel_shift(qv @ pos.transpose(0, 2, 1))) / math.sqrt(dk)
    keep = np.zeros((t, t), dtype=bool)
    keep[:valid, :valid] = True
    weights = np.where(keep, softmax(np.where(keep, scores, -10000.0)), 0.0)
    mixed = (weights @ v).transpose(1, 0, 2).reshape(t, d)
    x = x + linear(w, p + "self_attn.linear_out", mixed, bias)

    n = layer_norm(x, w[p + "norm_conv.weight"], w[p + "norm_conv.bias"])
    doubled = linear(w, p + "conv.pointwise_conv1", n, bias)
    gated = doubled[:, :d] / (1.0 + np.exp(-doubled[:, d:]))
    gated[valid:] = 0.0
    padded = np.pad(gated, ((kernel // 2, kernel // 2), (0, 0)))
    taps = w[p + "conv.depthwise_conv.weight"][:, 0, :]
    conv = sum(padded[i:i + t] * taps[:, i] for i in range(kernel))
    if bias:
        conv = conv + w[p + "conv.depthwise_conv.bias"]
    conv = (conv - w[p + "conv.batch_norm.running_mean"]) / np.sqrt(w[p + "conv.batch_norm.running_var"] + 1e-5)
    conv = conv * w[p + "conv.batch_norm.weight"] + w[p + "conv.batch_norm.bias"]
    x = x + linear(w, p + "conv.pointwise_conv2", swish(conv), bias)

    x = feed_forward("feed_forward2", x)
    return layer_norm(x, w[p + "norm_out.weight"], w[p + "norm_out.bias"])
