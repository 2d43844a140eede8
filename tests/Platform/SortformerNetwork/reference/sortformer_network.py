#!/usr/bin/env python3
"""Float64 reference of one streaming Sortformer step.

argv: model folder (config.json, model.safetensors), features (little-endian float32, mel
frames x mel bins), speaker cache and FIFO (float32, frames x width; may be empty files),
output folder. Writes each stage as little-endian float64 (frames x width) to
<stage>.f64: pre_encode, conformer.N, projection, transformer.N, predictions. The encoder's
part and the safetensors parsing are the shared float64 FastConformer's (Platform/Speech/reference).
"""
import json
import math
import os
import sys

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "Speech", "reference"))
from fastconformer import conformer_layer, layer_norm, linear, pre_encode, relu, softmax, tensors  # noqa: E402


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

    chunk, _ = pre_encode(w, load(features_path, bins))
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
