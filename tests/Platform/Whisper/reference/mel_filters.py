"""Writes the mel filter bank convert_hf_to_ggml.py computes, as raw little-endian float32.

    mel_filters.py <n_mels> <output>
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from convert_hf_to_ggml import mel_filters  # noqa: E402

with open(sys.argv[2], "wb") as out:
    out.write(mel_filters(int(sys.argv[1])).astype("<f4").tobytes())
