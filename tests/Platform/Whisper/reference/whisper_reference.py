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
    try:
        from scipy.special import erf
    except ImportError:  # the same function, element by element
        from math import erf
        erf = np.vectorize(erf)
    return 0.5 * x * (1.0 + erf(x / np.sqrt(2.0)))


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


class Decoder:
    """The text decoder step by step: the keys and values of the audio computed once per layer."""

    def __init__(self, model, audio_features):
        self.model = model
        self.cross = []
        for i in range(model.h["n_text_layer"]):
            p = "decoder.blocks.%d.cross_attn" % i
            self.cross.append((linear(model, audio_features, p + ".key", bias=False),
                               linear(model, audio_features, p + ".value")))

    def logits(self, tokens):
        """The logits after the last token."""
        model, h = self.model, self.model.h
        x = model.t("decoder.token_embedding.weight")[tokens] + model.t("decoder.positional_embedding")[: len(tokens)]
        heads = h["n_text_head"]
        for i in range(h["n_text_layer"]):
            p = "decoder.blocks.%d." % i
            a = layer_norm(x, model.t(p + "attn_ln.weight"), model.t(p + "attn_ln.bias"))
            x = x + attention(model, a, a, p + "attn", heads, True)
            c = layer_norm(x, model.t(p + "cross_attn_ln.weight"), model.t(p + "cross_attn_ln.bias"))
            x = x + self.cross_attention(c, i, p + "cross_attn", heads)
            m = layer_norm(x, model.t(p + "mlp_ln.weight"), model.t(p + "mlp_ln.bias"))
            x = x + linear(model, gelu(linear(model, m, p + "mlp.0")), p + "mlp.2")
        x = layer_norm(x[-1], model.t("decoder.ln.weight"), model.t("decoder.ln.bias"))
        return x @ model.t("decoder.token_embedding.weight").T

    def cross_attention(self, x, layer, name, heads):
        k, v = self.cross[layer]
        q = linear(self.model, x, name + ".query")
        dh = q.shape[1] // heads
        out = np.zeros_like(q)
        for h in range(heads):
            cols = slice(h * dh, (h + 1) * dh)
            scores = q[:, cols] @ k[:, cols].T / np.sqrt(dh)
            scores = np.exp(scores - scores.max(axis=-1, keepdims=True))
            scores /= scores.sum(axis=-1, keepdims=True)
            out[:, cols] = scores @ v[:, cols]
        return linear(self.model, out, name + ".out")


def log_softmax(x):
    top = np.max(x)
    return x - top - np.log(np.sum(np.exp(x - top)))


def greedy(model, mel, initial, sot_index, max_tokens):
    """Greedy decoding of one window with the published timestamp rules and no other suppression
    than the prompt's markers. Returns the tokens and, per step, the two best allowed logits."""
    n_vocab = model.h["n_vocab"]
    eot = 50257 if n_vocab >= 51865 else 50256
    sot = eot + 1
    ts_begin = n_vocab - 1501
    no_speech = ts_begin - 2
    features = encode(model, mel)
    decoder = Decoder(model, features)
    # The no-speech probability at the start of transcript.
    at_sot = Decoder.logits(decoder, initial[: sot_index + 1])
    no_speech_prob = float(np.exp(log_softmax(at_sot)[no_speech]))
    sampled, steps, sum_logprob = [], [], 0.0
    for _ in range(max_tokens):
        logits = decoder.logits(initial + sampled).copy()
        logits[sot:ts_begin] = -np.inf
        last_ts = len(sampled) >= 1 and sampled[-1] >= ts_begin
        penultimate_ts = len(sampled) < 2 or sampled[-2] >= ts_begin
        if last_ts:
            if penultimate_ts:
                logits[ts_begin:] = -np.inf
            else:
                logits[:eot] = -np.inf
        stamps = [t for t in sampled if t >= ts_begin]
        if stamps:
            floor = stamps[-1] if last_ts and not penultimate_ts else stamps[-1] + 1
            logits[ts_begin:floor] = -np.inf
        if not sampled:
            logits[:ts_begin] = -np.inf
        logprobs = log_softmax(logits)
        stamp_logprob = np.logaddexp.reduce(logprobs[ts_begin:])
        if stamp_logprob > np.max(logprobs[:ts_begin]):
            logits[:ts_begin] = -np.inf
        order = np.argsort(-logits, kind="stable")
        token = int(order[0])
        steps.append([token, float(logits[order[0]]), int(order[1]), float(logits[order[1]])])
        sum_logprob += float(log_softmax(logits)[token])
        if token == eot:
            break
        sampled.append(token)
    return {"tokens": sampled, "steps": steps, "sum_logprob": sum_logprob, "no_speech_prob": no_speech_prob}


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
    elif command == "greedy":
        # samples (16 kHz f32, at most one window), the initial tokens, the start of transcript's
        # index among them and the most tokens to sample in; a JSON object out
        import json
        audio = np.fromfile(sys.argv[3], "<f4")
        initial = [int(t) for t in sys.argv[4].split(",")]
        mel = log_mel(model, audio)[:, : 2 * model.h["n_audio_ctx"]]
        result = greedy(model, mel, initial, int(sys.argv[5]), int(sys.argv[6]))
        with open(sys.argv[7], "w") as out:
            json.dump(result, out)
    else:
        raise SystemExit("unknown command " + command)


if __name__ == "__main__":
    main()
