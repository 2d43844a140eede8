#!/usr/bin/env python3
"""Float64 reference of the Granite log-mel features.

Reads little-endian float32 samples from argv[1] and writes the [frames, 320] features to
argv[2] as little-endian float64 (argv[3] and argv[4], when given, replace the FFT and window
lengths), computed independently of the C++ code: numpy's FFT, the
HTK mel scale, the same framing, floor, scaling, deltas and stacking.
"""
import sys

import numpy as np

RATE, FFT, WINDOW, HOP, MELS, STACK, FLOOR = 16000, 512, 400, 160, 80, 2, 8.0


def filterbank():
    mel_max = 2595.0 * np.log10(1.0 + (RATE / 2.0) / 700.0)
    edges = 700.0 * (10.0 ** (mel_max * np.arange(MELS + 2) / (MELS + 1) / 2595.0) - 1.0)
    freqs = RATE * np.arange(FFT // 2 + 1) / FFT
    bank = np.zeros((MELS, FFT // 2 + 1))
    for b in range(MELS):
        lo, mid, hi = edges[b], edges[b + 1], edges[b + 2]
        bank[b] = np.maximum(0.0, np.minimum((freqs - lo) / (mid - lo), (hi - freqs) / (hi - mid)))
    return bank


def features(samples):
    n = len(samples)
    frames = max(n // HOP, 1)
    padded = max(STACK, STACK * -(-frames // STACK))
    reach = HOP * (padded - 1) + 1
    signal = np.concatenate([samples, np.zeros(max(0, reach - n))])
    if len(signal) <= FFT // 2:
        return np.zeros((0, STACK * 2 * MELS))
    signal = np.pad(signal, FFT // 2, mode="reflect")
    hann = 0.5 - 0.5 * np.cos(2.0 * np.pi * np.arange(WINDOW) / WINDOW)
    window = np.zeros(FFT)
    window[(FFT - WINDOW) // 2:(FFT - WINDOW) // 2 + WINDOW] = hann
    rows = np.stack([signal[t * HOP:t * HOP + FFT] for t in range(padded)])
    power = np.abs(np.fft.rfft(rows * window, axis=1)) ** 2
    log_mel = np.log10(np.maximum(power @ filterbank().T, 1e-10))
    log_mel = np.maximum(log_mel, log_mel.max() - FLOOR) / 4.0 + 1.0
    previous = np.concatenate([log_mel[:1], log_mel[:-1]])
    following = np.concatenate([log_mel[1:], log_mel[-1:]])
    both = np.concatenate([log_mel, (following - previous) / 2.0], axis=1)
    return both.reshape(padded // STACK, STACK * both.shape[1])


def main():
    global FFT, WINDOW
    if len(sys.argv) > 4:
        FFT, WINDOW = int(sys.argv[3]), int(sys.argv[4])
    samples = np.fromfile(sys.argv[1], dtype="<f4").astype(np.float64)
    features(samples).astype("<f8").tofile(sys.argv[2])


if __name__ == "__main__":
    main()
