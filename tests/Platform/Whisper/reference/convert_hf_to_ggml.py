"""Writes a ggml Whisper model file from a Whisper checkpoint in the hub's transformers layout.

    convert_hf_to_ggml.py <folder> <output>

<folder> holds config.json, model.safetensors, vocab.json and preprocessor_config.json as the hub
publishes them. Where preprocessor_config.json carries no mel_filters (large-v3-turbo's does not), the
filter bank is computed: Slaney-scale triangles over 0-8 kHz with Slaney area normalisation. The output has the layout the runtime reads (and the one ggml files on the hub use):
the magic, eleven header integers, the mel filter bank, the regular tokens' bytes, then every tensor
(rank, name length, type, dimensions innermost first, name, data). Matrices and the token embedding
are stored as f16, everything else as f32, as in the published f16 conversions.

Only numpy: safetensors is an 8-byte length, a JSON header and raw little-endian tensors.
"""
import json
import os
import struct
import sys

import numpy as np

MAGIC = 0x67676D6C
DTYPES = {"F32": "<f4", "F16": "<f2", "BF16": None}


def read_safetensors(path):
    with open(path, "rb") as f:
        data = f.read()
    (length,) = struct.unpack_from("<Q", data, 0)
    header = json.loads(data[8:8 + length])
    base = 8 + length
    tensors = {}
    for name, entry in header.items():
        if name == "__metadata__":
            continue
        begin, end = entry["data_offsets"]
        raw = data[base + begin:base + end]
        kind = entry["dtype"]
        if kind == "BF16":
            bits = np.frombuffer(raw, "<u2").astype(np.uint32) << 16
            values = bits.view(np.float32)
        elif kind in DTYPES:
            values = np.frombuffer(raw, DTYPES[kind]).astype(np.float32)
        else:
            raise SystemExit("unsupported tensor type %s of %s" % (kind, name))
        tensors[name] = values.reshape(entry["shape"])
    return tensors


def byte_decoder():
    # GPT-2's reversible map of bytes to printable characters, inverted.
    printable = list(range(ord("!"), ord("~") + 1)) + list(range(ord("¡"), ord("¬") + 1)) + \
        list(range(ord("®"), ord("ÿ") + 1))
    chars = printable[:]
    n = 0
    for b in range(256):
        if b not in printable:
            printable.append(b)
            chars.append(256 + n)
            n += 1
    return {chr(c): b for b, c in zip(printable, chars)}


def hz_to_mel(f):
    f = np.asarray(f, dtype=np.float64)
    logstep = 27.0 / np.log(6.4)
    return np.where(f >= 1000.0, 15.0 + np.log(np.maximum(f, 1e-10) / 1000.0) * logstep, 3.0 * f / 200.0)


def mel_to_hz(m):
    m = np.asarray(m, dtype=np.float64)
    return np.where(m >= 15.0, 1000.0 * np.exp(np.log(6.4) / 27.0 * (m - 15.0)), 200.0 * m / 3.0)


def mel_filters(n_mels):
    """n_mels x 201 filters of a 400-point FFT at 16 kHz, as the published checkpoints list them."""
    fft = np.linspace(0.0, 8000.0, 201)
    edges = mel_to_hz(np.linspace(hz_to_mel(0.0), hz_to_mel(8000.0), n_mels + 2))
    widths = np.diff(edges)
    slopes = edges[None, :] - fft[:, None]
    down = -slopes[:, :-2] / widths[:-1]
    up = slopes[:, 2:] / widths[1:]
    bank = np.maximum(0.0, np.minimum(down, up)) * (2.0 / (edges[2:n_mels + 2] - edges[:n_mels]))[None, :]
    return bank.T.astype(np.float32)


def tensor_names(config):
    """(ggml name, checkpoint name) of every tensor, in the order of the published files."""
    names = [("encoder.positional_embedding", "model.encoder.embed_positions.weight"),
             ("encoder.conv1.weight", "model.encoder.conv1.weight"),
             ("encoder.conv1.bias", "model.encoder.conv1.bias"),
             ("encoder.conv2.weight", "model.encoder.conv2.weight"),
             ("encoder.conv2.bias", "model.encoder.conv2.bias")]

    def block(ours, theirs, cross):
        parts = [("attn_ln", "self_attn_layer_norm")]
        attention = [("attn", "self_attn")] + ([("cross_attn", "encoder_attn")] if cross else [])
        out = []
        for a, b in attention:
            if a == "cross_attn":
                out += [(ours + "cross_attn_ln." + p, theirs + "encoder_attn_layer_norm." + p) for p in ("weight", "bias")]
            for proj, hf in (("query", "q_proj"), ("key", "k_proj"), ("value", "v_proj"), ("out", "out_proj")):
                out.append((ours + a + "." + proj + ".weight", theirs + b + "." + hf + ".weight"))
                if proj != "key":
                    out.append((ours + a + "." + proj + ".bias", theirs + b + "." + hf + ".bias"))
        out = [(ours + parts[0][0] + "." + p, theirs + parts[0][1] + "." + p) for p in ("weight", "bias")] + out
        out += [(ours + "mlp_ln." + p, theirs + "final_layer_norm." + p) for p in ("weight", "bias")]
        out += [(ours + "mlp.0." + p, theirs + "fc1." + p) for p in ("weight", "bias")]
        out += [(ours + "mlp.2." + p, theirs + "fc2." + p) for p in ("weight", "bias")]
        return out

    for i in range(config["encoder_layers"]):
        names += block("encoder.blocks.%d." % i, "model.encoder.layers.%d." % i, False)
    names += [("encoder.ln_post." + p, "model.encoder.layer_norm." + p) for p in ("weight", "bias")]
    names += [("decoder.positional_embedding", "model.decoder.embed_positions.weight"),
              ("decoder.token_embedding.weight", "model.decoder.embed_tokens.weight")]
    for i in range(config["decoder_layers"]):
        names += block("decoder.blocks.%d." % i, "model.decoder.layers.%d." % i, True)
    names += [("decoder.ln." + p, "model.decoder.layer_norm." + p) for p in ("weight", "bias")]
    return names


def kept_as_f32(name, values):
    return values.ndim < 2 or name.endswith("positional_embedding") or name in ("encoder.conv1.bias",
                                                                                   "encoder.conv2.bias")


def main():
    folder, output = sys.argv[1], sys.argv[2]
    config = json.load(open(os.path.join(folder, "config.json")))
    vocab = json.load(open(os.path.join(folder, "vocab.json"), encoding="utf-8"))
    preprocessor = json.load(open(os.path.join(folder, "preprocessor_config.json")))
    tensors = read_safetensors(os.path.join(folder, "model.safetensors"))

    n_mels = config["num_mel_bins"]
    if "mel_filters" in preprocessor:
        filters = np.array(preprocessor["mel_filters"], dtype=np.float32)
    else:
        filters = mel_filters(n_mels)
    if filters.shape == (201, n_mels):
        filters = filters.T
    if filters.shape != (n_mels, 201):
        raise SystemExit("mel filters of shape %s, expected %d x 201" % (filters.shape, n_mels))
    n_vocab = config["vocab_size"]
    # The regular tokens come first; the special ones follow from the end of text on.
    regular = 50257 if n_vocab >= 51865 else 50256
    decoder = byte_decoder()
    by_id = {i: t for t, i in vocab.items() if i < regular}
    if len(by_id) != regular:
        raise SystemExit("vocab.json lacks regular tokens: %d of %d" % (len(by_id), regular))

    header = [n_vocab, config["max_source_positions"], config["d_model"], config["encoder_attention_heads"],
              config["encoder_layers"], config["max_target_positions"], config["d_model"],
              config["decoder_attention_heads"], config["decoder_layers"], n_mels, 1]
    partial = output + ".part"
    with open(partial, "wb") as out:
        out.write(struct.pack("<I", MAGIC))
        out.write(struct.pack("<11i", *header))
        out.write(struct.pack("<2i", n_mels, 201))
        out.write(filters.astype("<f4").tobytes())
        out.write(struct.pack("<i", regular))
        for i in range(regular):
            data = bytes(decoder[c] for c in by_id[i])
            out.write(struct.pack("<i", len(data)))
            out.write(data)
        for ours, theirs in tensor_names(config):
            values = tensors[theirs]
            if ours in ("encoder.conv1.bias", "encoder.conv2.bias"):
                values = values.reshape(-1, 1)  # stored as [1, n], innermost first
            f32 = kept_as_f32(ours, values)
            data = values.astype("<f4" if f32 else "<f2")
            name = ours.encode()
            dims = list(reversed(values.shape))
            out.write(struct.pack("<3i", len(dims), len(name), 0 if f32 else 1))
            out.write(struct.pack("<%di" % len(dims), *dims))
            out.write(name)
            out.write(data.tobytes())
    os.replace(partial, output)


if __name__ == "__main__":
    main()
