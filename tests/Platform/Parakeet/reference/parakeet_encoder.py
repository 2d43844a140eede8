#!/usr/bin/env python3
"""Float64 reference of a Parakeet encoder from 16 kHz samples, written from the network's definition.

argv: model folder (config.json with NeMo's "preprocessor" and "encoder" sections, model.safetensors
with NeMo's tensor names; a matrix may be stored as <name>.q8_0), samples (little-endian float32),
output folder. Writes each stage as little-endian float64, frames x width, to <stage>.f64:
features (the log-mel, each bin normalised over the valid frames), pre_encode (the x8 depthwise-striding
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
    the symmetric Hann window centred in the FFT frame, power spectrum, mel, log(x + 2^-24). Of the
    samples // hop + 1 frames the last is not valid: per_feature normalises each bin over the
    valid frames alone (minus the mean, over the unbiased deviation plus 1e-5, the deviation 0 for
    one frame), and the frames past them hold the pad value. Returns the frames and the valid
    count."""
    rate, n_fft = p["sample_rate"], p["n_fft"]
    win, hop = int(round(p["window_size"] * rate)), int(round(p["window_stride"] * rate))
    x = np.concatenate([samples[:1], samples[1:] - p.get("preemph", 0.97) * samples[:-1]])
    x = np.pad(x, (n_fft // 2, n_fft // 2))
    window = np.zeros(n_fft)
    window[(n_fft - win) // 2:(n_fft - win) // 2 + win] = np.hanning(win)
    frames, valid = len(samples) // hop + 1, len(samples) // hop
    spectra = np.stack([np.fft.rfft(x[f * hop:f * hop + n_fft] * window) for f in range(frames)])
    mel = np.log((spectra.real ** 2 + spectra.imag ** 2) @ fb.T + 2.0 ** -24)
    if p["normalize"] == "per_feature":
        deviation = mel[:valid].std(axis=0, ddof=1) if valid > 1 else np.zeros(mel.shape[1])
        mel = (mel - mel[:valid].mean(axis=0)) / (deviation + 1e-5)
    mel[valid:] = p.get("pad_value", 0.0)
    return mel, valid


def encode(w, samples, config, save=lambda stage, values: None):
    """The encoder's valid output frames for the samples, each stage's valid frames given to
    `save`; the padding frame goes through the subsampling and layers masked."""
    encoder = config["encoder"]
    fb = w["preprocessor.featurizer.fb"].reshape(config["preprocessor"]["features"], -1)
    mel, valid = features(samples, fb, config["preprocessor"])
    save("features", mel[:valid])
    x, valid = pre_encode(w, mel, valid)
    save("pre_encode", x[:valid])
    if encoder.get("xscaling", True):
        x = x * math.sqrt(encoder["d_model"])
    for index in range(encoder["n_layers"]):
        x = conformer_layer(w, "encoder.layers.%d." % index, x, encoder["n_heads"], encoder["conv_kernel_size"],
                            encoder.get("use_bias", True), valid)
        save("conformer.%d" % index, x[:valid])
    return x[:valid]


def main():
    folder, samples_path, out = sys.argv[1:4]
    with open(os.path.join(folder, "config.json")) as f:
        config = json.load(f)

    def save(stage, values):
        values.astype("<f8").tofile(os.path.join(out, stage + ".f64"))

    samples = np.fromfile(samples_path, dtype="<f4").astype(np.float64)
    encode(tensors(os.path.join(folder, "model.safetensors")), samples, config, save)


if __name__ == "__main__":
    main()
