#!/usr/bin/env python3
"""Float64 log-mel reference of the diarizer's features.

Usage: sortformer_mel_reference.py SAMPLES.f32 FILTERS.f32 BANDS OUTPUT.f64
The samples are already padded: one 512-point frame every 160 samples while a whole frame fits,
a symmetric 400-point Hann window centred in each frame, power spectrum, the given mel filters
(BANDS x 257, row-major), then log(x + 2^-24). Writes frames x BANDS float64 values.
"""
import sys

import numpy as np


def main():
    samples = np.fromfile(sys.argv[1], dtype=np.float32).astype(np.float64)
    bands = int(sys.argv[3])
    filters = np.fromfile(sys.argv[2], dtype=np.float32).astype(np.float64).reshape(bands, 257)
    n_fft, hop, win_length = 512, 160, 400
    window = np.zeros(n_fft)
    offset = (n_fft - win_length) // 2
    window[offset:offset + win_length] = np.hanning(win_length)  # numpy's Hann is symmetric
    frames = (len(samples) - n_fft) // hop + 1 if len(samples) >= n_fft else 0
    out = np.empty((frames, bands))
    for f in range(frames):
        spectrum = np.fft.rfft(samples[f * hop:f * hop + n_fft] * window)
        power = spectrum.real ** 2 + spectrum.imag ** 2
        out[f] = np.log(filters @ power + 2.0 ** -24)
    out.astype(np.float64).tofile(sys.argv[4])


if __name__ == "__main__":
    main()
