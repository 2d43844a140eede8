"""Independent numpy reference of the Whisper features and forward pass, used by test_whisper.

Reads the ggml model file on its own (header, mel filters, tensors) and computes everything in
float64 from the published architecture, so that the C++ runtime is checked against code that
shares nothing with it.
"""
import struct
import sys

import numpy as np

SAMPLE_RATE = 16000
N_FFT = 400
HOP = 160
N_SAMPLES = 30 * SAMPLE_RATE


class Model:
    def __init__(self, path):
        data = open(path, "rb").read()
        (magic,) = struct.unpack_from("<I", data, 0)
        assert magic == 0x67676D6C, "bad magic"
        names = ["n_vocab", "n_audio_ctx", "n_audio_state", "n_audio_head", "n_audio_layer",
                 "n_text_ctx", "n_text_state", "n_text_head", "n_text_layer", "n_mels", "ftype"]
        self.h = dict(zip(names, struct.unpack_from("<11i", data, 4)))
        at = 4 + 44
        n_mel, n_fft = struct.unpack_from("<2i", data, at)
        at += 8
        self.filters = np.frombuffer(data, "<f4", n_mel * n_fft, at).reshape(n_mel, n_fft).astype(np.float64)
        at += n_mel * n_fft * 4
        (count,) = struct.unpack_from("<i", data, at)
        at += 4
        for _ in range(count):
            (length,) = struct.unpack_from("<i", data, at)
            at += 4 + length
        self.tensors = {}
        while at < len(data):
            rank, name_length, kind = struct.unpack_from("<3i", data, at)
            at += 12
            dims = struct.unpack_from("<%di" % rank, data, at)
            at += 4 * rank
            name = data[at:at + name_length].decode()
            at += name_length
            n = int(np.prod(dims))
            if kind == 8:  # q8_0: blocks of an f16 scale and 32 int8 values
                blocks = np.frombuffer(data, np.dtype([("d", "<f2"), ("q", "i1", 32)]), n // 32, at)
                values = (blocks["d"].astype(np.float64)[:, None] * blocks["q"].astype(np.float64)).reshape(-1)
                at += n // 32 * 34
            else:
                dtype = "<f4" if kind == 0 else "<f2"
                values = np.frombuffer(data, dtype, n, at).astype(np.float64)
                at += n * (4 if kind == 0 else 2)
            self.tensors[name] = values.reshape(tuple(reversed(dims)))

    def t(self, name):
        return self.tensors[name]


def log_mel(model, audio):
    audio = np.concatenate([audio.astype(np.float64), np.zeros(N_SAMPLES)])
    padded = np.pad(audio, N_FFT // 2, mode="reflect")
    window = 0.5 - 0.5 * np.cos(2 * np.pi * np.arange(N_FFT) / N_FFT)
    frames = len(audio) // HOP
    index = np.arange(N_FFT)[None, :] + HOP * np.arange(frames)[:, None]
    spectrum = np.fft.rfft(padded[index] * window, axis=1)
    power = np.abs(spectrum) ** 2
    mel = power @ model.filters.T
    log_spec = np.log10(np.maximum(mel, 1e-10))
    log_spec = np.maximum(log_spec, log_spec.max() - 8.0)
    return ((log_spec + 4.0) / 4.0).T  # n_mel x frames


def layer_norm(x, w, b):
    mean = x.mean(axis=-1, keepdims=True)
    var = ((x - mean) ** 2).mean(axis=-1, keepdims=True)
    return (x - mean) / np.sqrt(var + 1e-5) * w + b


def gelu(x):
    from math import erf
    return 0.5 * x * (1.0 + np.vectorize(erf)(x / np.sqrt(2.0)))


def linear(model, x, name, bias=True):
    y = x @ model.t(name + ".weight").T
    if bias:
        y = y + model.t(name + ".bias").reshape(-1)
    return y


def attention(model, x, source, name, heads, causal):
    q = linear(model, x, name + ".query")
    k = linear(model, source, name + ".key", bias=False)
    v = linear(model, source, name + ".value")
    n, width = q.shape
    dh = width // heads
    out = np.zeros_like(q)
    for h in range(heads):
        cols = slice(h * dh, (h + 1) * dh)
        scores = q[:, cols] @ k[:, cols].T / np.sqrt(dh)
        if causal:
            scores = scores + np.triu(np.full(scores.shape, -np.inf), 1)
        scores = np.exp(scores - scores.max(axis=-1, keepdims=True))
        scores /= scores.sum(axis=-1, keepdims=True)
        out[:, cols] = scores @ v[:, cols]
    return linear(model, out, name + ".out")


def conv1d(x, w, b, stride):
    # x: channels x time, w: out x in x 3, padding 1
    padded = np.pad(x, ((0, 0), (1, 1)))
    steps = (x.shape[1] + 2 - 3) // stride + 1
    out = np.zeros((w.shape[0], steps))
    for k in range(3):
        out += w[:, :, k] @ padded[:, k: k + stride * (steps - 1) + 1: stride]
    return out + b.reshape(-1, 1)


def encode(model, mel):
    h = model.h
    x = gelu(conv1d(mel, model.t("encoder.conv1.weight"), model.t("encoder.conv1.bias"), 1))
    x = gelu(conv1d(x, model.t("encoder.conv2.weight"), model.t("encoder.conv2.bias"), 2)).T
    x = x + model.t("encoder.positional_embedding")[: x.shape[0]]
    for i in range(h["n_audio_layer"]):
        p = "encoder.blocks.%d." % i
        a = layer_norm(x, model.t(p + "attn_ln.weight"), model.t(p + "attn_ln.bias"))
        x = x + attention(model, a, a, p + "attn", h["n_audio_head"], False)
        m = layer_norm(x, model.t(p + "mlp_ln.weight"), model.t(p + "mlp_ln.bias"))
        x = x + linear(model, gelu(linear(model, m, p + "mlp.0")), p + "mlp.2")
    return layer_norm(x, model.t("encoder.ln_post.weight"), model.t("encoder.ln_post.bias"))


def decode(model, tokens, audio_features):
    h = model.h
    x = model.t("decoder.token_embedding.weight")[tokens] + model.t("decoder.positional_embedding")[: len(tokens)]
    for i in range(h["n_text_layer"]):
        p = "decoder.blocks.%d." % i
        a = layer_norm(x, model.t(p + "attn_ln.weight"), model.t(p + "attn_ln.bias"))
        x = x + attention(model, a, a, p + "attn", h["n_text_head"], True)
        c = layer_norm(x, model.t(p + "cross_attn_ln.weight"), model.t(p + "cross_attn_ln.bias"))
        x = x + attention(model, c, audio_features, p + "cross_attn", h["n_text_head"], False)
        m = layer_norm(x, model.t(p + "mlp_ln.weight"), model.t(p + "mlp_ln.bias"))
        x = x + linear(model, gelu(linear(model, m, p + "mlp.0")), p + "mlp.2")
    x = layer_norm(x, model.t("decoder.ln.weight"), model.t("decoder.ln.bias"))
    return x @ model.t("decoder.token_embedding.weight").T


def main():
    command, model_path = sys.argv[1], sys.argv[2]
    model = Model(model_path)
    if command == "mel":
        audio = np.fromfile(sys.argv[3], "<f4")
        log_mel(model, audio).astype("<f4").tofile(sys.argv[4])
    elif command == "forward":
        # mel window (n_mel x 3000, f32) in, encoder output and logits of the tokens out
        mel = np.fromfile(sys.argv[3], "<f4").astype(np.float64).reshape(model.h["n_mels"], -1)
        tokens = [int(t) for t in sys.argv[4].split(",")]
        features = encode(model, mel)
        features.astype("<f4").tofile(sys.argv[5])
        decode(model, tokens, features).astype("<f4").tofile(sys.argv[6])
    else:
        raise SystemExit("unknown command " + command)


if __name__ == "__main__":
    main()
