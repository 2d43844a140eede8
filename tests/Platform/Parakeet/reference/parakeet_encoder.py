#!/usr/bin/env python3
"""Float64 reference of a Parakeet encoder from 16 kHz samples, written from the network's definition.

argv: model folder (config.json with NeMo's "preprocessor" and "encoder" sections, model.safetensors
with NeMo's tensor names; a matrix may be stored as <name>.q8_0), samples (little-endian float32),
output folder. Writes each stage as little-endian float64, frames x width, to <stage>.f64:
features (the log-mel, each bin normalised over the frames), pre_encode (the x8 depthwise-striding
subsampling), conformer.N (each layer).
"""
import json
import math
import os
import sys

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "Speech", "reference"))
from fastconformer import conformer_layer, pre_encode, tensors  # noqa: E402


def features(samples, fb, p):
    """NeMo's preprocessor at inference: pre-emphasis, centred frames (n_fft / 2 zeros each side),
    the symmetric Hann window centred in the FFT frame, power spectrum, mel, log(x + 2^-24), then
    per_feature: each bin minus its mean over the frames, over the unbiased deviation plus 1e-5."""
    rate, n_fft = p["sample_rate"], p["n_fft"]
    win, hop = int(round(p["window_size"] * rate)), int(round(p["window_stride"] * rate))
    x = np.concatenate([samples[:1], samples[1:] - p.get("preemph", 0.97) * samples[:-1]])
    x = np.pad(x, (n_fft // 2, n_fft // 2))
    window = np.zeros(n_fft)
    window[(n_fft - win) // 2:(n_fft - win) // 2 + win] = np.hanning(win)
    frames = len(samples) // hop + 1
    spectra = np.stack([np.fft.rfft(x[f * hop:f * hop + n_fft] * window) for f in range(frames)])
    mel = np.log((spectra.real ** 2 + spectra.imag ** 2) @ fb.T + 2.0 ** -24)
    if p["normalize"] == "per_feature":
        mel = (mel - mel.mean(axis=0)) / (mel.std(axis=0, ddof=1) + 1e-5)
    return mel


def main():
    folder, samples_path, out = sys.argv[1:4]
    with open(os.path.join(folder, "config.json")) as f:
        config = json.load(f)
    w = tensors(os.path.join(folder, "model.safetensors"))
    encoder = config["encoder"]

    def save(stage, values):
        values.astype("<f8").tofile(os.path.join(out, stage + ".f64"))

    samples = np.fromfile(samples_path, dtype="<f4").astype(np.float64)
    fb = w["preprocessor.featurizer.fb"].reshape(config["preprocessor"]["features"], -1)
    mel = features(samples, fb, config["preprocessor"])
    save("features", mel)
    x = pre_encode(w, mel)
    save("pre_encode", x)
    if encoder.get("xscaling", True):
        x = x * math.sqrt(encoder["d_model"])
    for index in range(encoder["n_layers"]):
        x = conformer_layer(w, "encoder.layers.%d." % index, x, encoder["n_heads"], encoder["conv_kernel_size"],
                            encoder.get("use_bias", True))
        save("conformer.%d" % index, x)


if __name__ == "__main__":
    main()
