#!/usr/bin/env python3
"""Writes a random micro Parakeet encoder in the runtime folder's layout.

argv: output folder, seed, settings (a JSON object over the defaults below), and optionally
"q8_0": every encoder matrix whose column count is a multiple of 32 is then stored as
<name>.q8_0 (U8, [rows, columns / 32 * 34]: per row, blocks of an f16 scale and 32 int8 codes)
instead of <name>. Writes config.json (the NeMo sections "preprocessor" and "encoder" under NeMo's
own keys, "format": 1) and model.safetensors (NeMo's tensor names, f32).
"""
import json
import math
import os
import struct
import sys

import numpy as np

DEFAULTS = {"d_model": 64, "n_layers": 2, "n_heads": 4, "ff_expansion_factor": 4, "conv_kernel_size": 9,
            "subsampling_conv_channels": 32, "use_bias": False, "xscaling": True, "features": 128}


def quantize(matrix):
    rows, columns = matrix.shape
    blocks = matrix.reshape(rows, columns // 32, 32)
    largest = np.abs(blocks).max(axis=2)
    scales = (largest / 127.0).astype(np.float16)
    safe = np.where(scales == 0, 1.0, scales.astype(np.float64))
    codes = np.clip(np.rint(blocks / safe[:, :, None]), -127, 127).astype(np.int8)
    out = np.empty((rows, columns // 32, 34), dtype=np.uint8)
    out[:, :, 0:2] = scales.view(np.uint8).reshape(rows, columns // 32, 2)
    out[:, :, 2:] = codes.view(np.uint8)
    return out.reshape(rows, columns // 32 * 34)


def main():
    folder, seed = sys.argv[1], int(sys.argv[2])
    settings = dict(DEFAULTS)
    settings.update(json.loads(sys.argv[3]) if len(sys.argv) > 3 else {})
    packed = len(sys.argv) > 4 and sys.argv[4] == "q8_0"
    random = np.random.default_rng(seed)
    d, heads, kernel = settings["d_model"], settings["n_heads"], settings["conv_kernel_size"]
    inner, channels = d * settings["ff_expansion_factor"], settings["subsampling_conv_channels"]
    mels, bias = settings["features"], settings["use_bias"]
    bins = mels
    for _ in range(3):
        bins = (bins - 1) // 2 + 1

    tensors = {}

    def normal(shape, spread):
        return random.normal(0.0, spread, shape).astype(np.float32)

    def matrix(name, shape, has_bias):
        columns = shape[1]
        tensors[name + ".weight"] = normal(shape, 1.0 / math.sqrt(columns))
        if has_bias:
            tensors[name + ".bias"] = normal((shape[0],), 0.1)

    def norm(name, width):
        tensors[name + ".weight"] = (1.0 + normal((width,), 0.1)).astype(np.float32)
        tensors[name + ".bias"] = normal((width,), 0.1)

    # Triangles over the FFT bins, each mel bin's energy a positive mix of its neighbours.
    edges = np.linspace(0, 256, mels + 2)
    k = np.arange(257)[None, :]
    lo, mid, hi = edges[:-2, None], edges[1:-1, None], edges[2:, None]
    fb = np.maximum(0.0, np.minimum((k - lo) / (mid - lo), (hi - k) / (hi - mid))) * 2.0 / (hi - lo)
    tensors["preprocessor.featurizer.fb"] = fb[None].astype(np.float32)
    tensors["preprocessor.featurizer.window"] = np.hanning(400).astype(np.float32)

    tensors["encoder.pre_encode.conv.0.weight"] = normal((channels, 1, 3, 3), 1.0 / 3)
    tensors["encoder.pre_encode.conv.0.bias"] = normal((channels,), 0.1)
    for depthwise, pointwise in ((2, 3), (5, 6)):
        tensors["encoder.pre_encode.conv.%d.weight" % depthwise] = normal((channels, 1, 3, 3), 1.0 / 3)
        tensors["encoder.pre_encode.conv.%d.bias" % depthwise] = normal((channels,), 0.1)
        matrix("encoder.pre_encode.conv.%d" % pointwise, (channels, channels, 1, 1), True)
    matrix("encoder.pre_encode.out", (d, channels * bins), True)
    for index in range(settings["n_layers"]):
        p = "encoder.layers.%d." % index
        for ff in ("feed_forward1", "feed_forward2"):
            norm(p + "norm_" + ff, d)
            matrix(p + ff + ".linear1", (inner, d), bias)
            matrix(p + ff + ".linear2", (d, inner), bias)
        norm(p + "norm_self_att", d)
        for name in ("linear_q", "linear_k", "linear_v", "linear_out"):
            matrix(p + "self_attn." + name, (d, d), bias)
        matrix(p + "self_attn.linear_pos", (d, d), False)
        tensors[p + "self_attn.pos_bias_u"] = normal((heads, d // heads), 0.1)
        tensors[p + "self_attn.pos_bias_v"] = normal((heads, d // heads), 0.1)
        norm(p + "norm_conv", d)
        matrix(p + "conv.pointwise_conv1", (2 * d, d, 1), bias)
        tensors[p + "conv.depthwise_conv.weight"] = normal((d, 1, kernel), 1.0 / 3)
        if bias:
            tensors[p + "conv.depthwise_conv.bias"] = normal((d,), 0.1)
        norm(p + "conv.batch_norm", d)
        tensors[p + "conv.batch_norm.running_mean"] = normal((d,), 0.1)
        tensors[p + "conv.batch_norm.running_var"] = random.uniform(0.5, 1.5, (d,)).astype(np.float32)
        matrix(p + "conv.pointwise_conv2", (d, d, 1), bias)
        norm(p + "norm_out", d)

    if packed:
        for name in list(tensors):
            value = tensors[name]
            if name.startswith("encoder.") and name.endswith(".weight") and value.ndim >= 2 \
                    and all(extent == 1 for extent in value.shape[2:]) and value.shape[1] % 32 == 0 \
                    and "depthwise" not in name and not name.endswith("conv.0.weight"):
                tensors[name + ".q8_0"] = quantize(value.reshape(value.shape[0], value.shape[1]).astype(np.float64))
                del tensors[name]

    header, body = {}, bytearray()
    for name, value in tensors.items():
        dtype = "U8" if value.dtype == np.uint8 else "F32"
        raw = value.astype("<f4").tobytes() if dtype == "F32" else value.tobytes()
        header[name] = {"dtype": dtype, "shape": list(value.shape), "data_offsets": [len(body), len(body) + len(raw)]}
        body += raw
    text = json.dumps(header).encode()
    text += b" " * ((8 - len(text) % 8) % 8)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "model.safetensors"), "wb") as f:
        f.write(struct.pack("<Q", len(text)) + text + bytes(body))

    config = {
        "format": 1,
        "preprocessor": {
            "_target_": "nemo.collections.asr.modules.AudioToMelSpectrogramPreprocessor", "sample_rate": 16000,
            "normalize": "per_feature", "window_size": 0.025, "window_stride": 0.01, "window": "hann",
            "features": mels, "n_fft": 512, "log": True, "frame_splicing": 1, "dither": 1e-05, "pad_to": 0,
            "pad_value": 0.0},
        "encoder": {
            "_target_": "nemo.collections.asr.modules.ConformerEncoder", "feat_in": mels, "feat_out": -1,
            "n_layers": settings["n_layers"], "d_model": d, "use_bias": bias, "subsampling": "dw_striding",
            "subsampling_factor": 8, "subsampling_conv_channels": channels, "causal_downsampling": False,
            "ff_expansion_factor": settings["ff_expansion_factor"], "self_attention_model": "rel_pos",
            "n_heads": heads, "att_context_size": [-1, -1], "att_context_style": "regular",
            "xscaling": settings["xscaling"], "untie_biases": True, "pos_emb_max_len": 5000,
            "conv_kernel_size": kernel, "conv_norm_type": "batch_norm", "conv_context_size": None, "dropout": 0.1,
            "dropout_pre_encoder": 0.1, "dropout_emb": 0.0, "dropout_att": 0.1},
    }
    with open(os.path.join(folder, "config.json"), "w") as f:
        json.dump(config, f, indent=1)


if __name__ == "__main__":
    main()
