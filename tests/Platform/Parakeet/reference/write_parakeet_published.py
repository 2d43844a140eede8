#!/usr/bin/env python3
"""Writes the micro Parakeet TDT model of write_parakeet_nemo.py (the same values, seed 5) in the
layout the model hub publishes the real one in today, and the mel filters the archive's
preprocessor would carry for its sizes.

argv: folder, mel-filters path, variant: "none", or one damage: "model-type" (another kind of
model), "blank-first" (the blank is not the last id), "bias" (attention and convolutions disagree
on biases), "missing" (a tensor the runtime reads is absent), "extra" (a tensor it has no place
for), "shape" (a tensor disagrees with the configuration), "nan" (a weight is NaN), "pieces" (the
tokenizer lacks a piece). "wide" is the whole model with a value beyond f16's range in one decoder
matrix, as write_parakeet_nemo.py writes it.

The folder holds config.json, processor_config.json, tokenizer.json and model.safetensors, the
checkpoint's tensors under the published names (batch-norm step counters kept, the featurizer's
window and filters left out, as the published file has them). The mel filters (little-endian
float32, mels x bins) are librosa's Slaney-scale, Slaney-normed triangles, written out here from
their definition: the mel edges evenly spaced on the Slaney scale (linear to 1 kHz at 200/3 Hz a
mel, logarithmic above at ln(6.4)/27 a mel), each triangle rising from its lower edge to its centre
and falling to its upper edge over the FFT bins' frequencies, kept as float32, then scaled by
2 / (upper - lower) into float32.
"""
import json
import math
import os
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import write_parakeet_nemo as nemo  # noqa: E402

RENAMES = [
    ("encoder.pre_encode.conv.", "encoder.subsampling.layers."),
    ("encoder.pre_encode.out.", "encoder.subsampling.linear."),
    (".conv.batch_norm.", ".conv.norm."),
    (".self_attn.linear_q.", ".self_attn.q_proj."),
    (".self_attn.linear_k.", ".self_attn.k_proj."),
    (".self_attn.linear_v.", ".self_attn.v_proj."),
    (".self_attn.linear_out.", ".self_attn.o_proj."),
    (".self_attn.linear_pos.", ".self_attn.relative_k_proj."),
    (".self_attn.pos_bias_u", ".self_attn.bias_u"),
    (".self_attn.pos_bias_v", ".self_attn.bias_v"),
    ("decoder.prediction.embed.", "decoder.embedding."),
    ("decoder.prediction.dec_rnn.lstm.", "decoder.lstm."),
    ("joint.pred.", "decoder.decoder_projector."),
    ("joint.enc.", "encoder_projector."),
    ("joint.joint_net.2.", "joint.head."),
]


def published(name):
    for old, new in RENAMES:
        name = name.replace(old, new)
    return name


def f32(value):
    return struct.unpack("<f", struct.pack("<f", value))[0]


def slaney_filters(rate, n_fft, mels):
    def to_mel(hz):
        return 15.0 + math.log(hz / 1000.0) / (math.log(6.4) / 27.0) if hz >= 1000.0 else hz / (200.0 / 3.0)

    def to_hz(mel):
        return 1000.0 * math.exp(math.log(6.4) / 27.0 * (mel - 15.0)) if mel >= 15.0 else mel * 200.0 / 3.0

    bins = n_fft // 2 + 1
    top = to_mel(rate / 2.0)
    edges = [to_hz(top * i / (mels + 1)) for i in range(mels + 2)]
    frequencies = [b * (rate / 2.0) / (bins - 1) for b in range(bins)]
    out = []
    for m in range(mels):
        area = 2.0 / (edges[m + 2] - edges[m])
        for hz in frequencies:
            rising = (hz - edges[m]) / (edges[m + 1] - edges[m])
            falling = (edges[m + 2] - hz) / (edges[m + 2] - edges[m + 1])
            out.append(f32(f32(max(0.0, min(rising, falling))) * area))
    return out


def main():
    folder, mel_path, variant = sys.argv[1:4]
    os.makedirs(folder, exist_ok=True)
    state = [t for t in nemo.micro_state(5) if not t.name.startswith("preprocessor.")]
    for tensor in state:
        tensor.name = published(tensor.name)
    by_name = {t.name: t for t in state}
    if variant == "missing":
        state.remove(by_name["decoder.decoder_projector.weight"])
    if variant == "extra":
        state.append(nemo.Tensor("encoder.layers.0.self_attn.gate.weight", "F32", [4], [0.0] * 4))
    if variant == "shape":
        tensor = by_name["encoder.layers.1.self_attn.v_proj.weight"]
        tensor.shape, tensor.values = [nemo.D_MODEL, 32], tensor.values[:nemo.D_MODEL * 32]
    if variant == "nan":
        by_name["encoder.layers.0.feed_forward1.linear1.weight"].values[3 * nemo.D_MODEL + 5] = float("nan")
    if variant == "wide":
        by_name["decoder.decoder_projector.weight"].values[7] = nemo.WIDE
    with open(os.path.join(folder, "model.safetensors"), "wb") as f:
        f.write(nemo.safetensors(state))

    vocabulary = nemo.VOCAB + 1
    config = {
        "architectures": ["ParakeetForTDT"],
        "model_type": "parakeet_tdt" if variant != "model-type" else "parakeet_ctc",
        "blank_token_id": nemo.VOCAB if variant != "blank-first" else 0,
        "vocab_size": vocabulary,
        "decoder_hidden_size": nemo.PRED,
        "num_decoder_layers": nemo.RNN_LAYERS,
        "durations": nemo.DURATIONS,
        "hidden_act": "relu",
        "max_symbols_per_step": 10,
        "encoder_config": {
            "model_type": "parakeet_encoder",
            "attention_bias": True,
            "convolution_bias": variant != "bias",
            "conv_kernel_size": nemo.KERNEL,
            "hidden_act": "silu",
            "hidden_size": nemo.D_MODEL,
            "intermediate_size": nemo.D_MODEL * nemo.FF,
            "max_position_embeddings": 5000,
            "num_attention_heads": nemo.HEADS,
            "num_key_value_heads": nemo.HEADS,
            "num_hidden_layers": nemo.LAYERS,
            "num_mel_bins": nemo.MELS,
            "scale_input": True,
            "subsampling_conv_channels": nemo.CHANNELS,
            "subsampling_conv_kernel_size": 3,
            "subsampling_conv_stride": 2,
            "subsampling_factor": 8,
        },
    }
    processor = {
        "feature_extractor": {
            "feature_extractor_type": "ParakeetFeatureExtractor",
            "feature_size": nemo.MELS,
            "hop_length": 160,
            "n_fft": nemo.FFT,
            "padding_value": 0.0,
            "preemphasis": 0.97,
            "sampling_rate": 16000,
            "win_length": 400,
        },
        "processor_class": "ParakeetProcessor",
    }
    pieces = ["<unk>", "<pad>", "<|nospeech|>"] + ["\u2581w%d" % i for i in range(nemo.VOCAB - 4)] + ["ld"]
    if variant == "pieces":
        pieces = pieces[:-1]
    tokenizer = {
        "version": "1.0",
        "added_tokens": [{"id": 0, "content": "<unk>", "special": True}, {"id": 1, "content": "<pad>", "special": True},
                         {"id": 2, "content": "<|nospeech|>", "special": False},
                         {"id": nemo.VOCAB, "content": "<blank>", "special": True}],
        "model": {"type": "BPE", "vocab": {piece: index for index, piece in enumerate(pieces)}, "merges": []},
    }
    for name, value in (("config.json", config), ("processor_config.json", processor), ("tokenizer.json", tokenizer)):
        with open(os.path.join(folder, name), "w") as f:
            json.dump(value, f, ensure_ascii=False)
    with open(mel_path, "wb") as f:
        f.write(struct.pack("<%df" % (nemo.MELS * (nemo.FFT // 2 + 1)), *slaney_filters(16000, nemo.FFT, nemo.MELS)))


if __name__ == "__main__":
    main()
