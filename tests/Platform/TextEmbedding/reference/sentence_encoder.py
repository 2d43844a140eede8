"""Float64 reference of a sentence-transformers BERT model, written from the published recipe.

Usage: sentence_encoder.py <model folder> <cases.json> <out.json>
cases.json: {"texts": [...]} ; out.json: {"pieces": [[...]], "ids": [[...]], "vectors": [[...]]}

The tokenizer follows the BERT normaliser and pre-tokenizer as tokenizer.json names them
(clean text, CJK set apart, NFD with non-spacing marks dropped, lower case, split at white space
and punctuation) and greedy longest-match WordPiece; the network is the BERT encoder with
exact-erf GELU, mean pooling over every token and L2 normalisation.
"""
import json
import math
import struct
import sys
import unicodedata

import numpy as np

WHITE_SPACE = set([0x20, 0x85, 0xA0, 0x1680, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000]
                  + list(range(0x09, 0x0E)) + list(range(0x2000, 0x200B)))
CJK = [(0x4E00, 0x9FFF), (0x3400, 0x4DBF), (0x20000, 0x2A6DF), (0x2A700, 0x2B73F), (0x2B740, 0x2B81F),
       (0x2B920, 0x2CEAF), (0xF900, 0xFAFF), (0x2F800, 0x2FA1F)]


def is_white(c):
    return ord(c) in WHITE_SPACE


def is_control(c):
    if c in "\t\n\r":
        return False
    return unicodedata.category(c).startswith("C")


def is_punct(c):
    o = ord(c)
    if 33 <= o <= 47 or 58 <= o <= 64 or 91 <= o <= 96 or 123 <= o <= 126:
        return True
    return unicodedata.category(c).startswith("P")


def is_cjk(c):
    o = ord(c)
    return any(a <= o <= b for a, b in CJK)


def words(text, norm):
    out = []
    for c in text:
        if norm.get("clean_text", True):
            if ord(c) == 0 or ord(c) == 0xFFFD or is_control(c):
                continue
            if is_white(c):
                out.append(" ")
                continue
        if norm.get("handle_chinese_chars", True) and is_cjk(c):
            out.append(" " + c + " ")
            continue
        out.append(c)
    text = "".join(out)
    lower = norm.get("lowercase", True)
    strip = norm.get("strip_accents")
    if strip is None:
        strip = lower
    if strip:
        text = "".join(c for c in unicodedata.normalize("NFD", text) if unicodedata.category(c) != "Mn")
    if lower:
        text = text.lower()
    found, word = [], ""
    for c in text:
        if is_white(c):
            if word:
                found.append(word)
            word = ""
        elif is_punct(c):
            if word:
                found.append(word)
            word = ""
            found.append(c)
        else:
            word += c
    if word:
        found.append(word)
    return found


def wordpiece(word, vocab, model):
    unk = model.get("unk_token", "[UNK]")
    prefix = model.get("continuing_subword_prefix", "##")
    if len(word) > model.get("max_input_chars_per_word", 100):
        return [unk]
    pieces, start = [], 0
    while start < len(word):
        end = len(word)
        match = None
        while end > start:
            piece = word[start:end]
            if start > 0:
                piece = prefix + piece
            if piece in vocab:
                match = piece
                break
            end -= 1
        if match is None:
            return [unk]
        pieces.append(match)
        start = end
    return pieces


def read_safetensors(path):
    with open(path, "rb") as f:
        n = struct.unpack("<Q", f.read(8))[0]
        header = json.loads(f.read(n))
        data = f.read()
    tensors = {}
    for name, entry in header.items():
        if name == "__metadata__" or entry["dtype"] != "F32":
            continue
        a, b = entry["data_offsets"]
        tensors[name] = np.frombuffer(data[a:b], dtype="<f4").reshape(entry["shape"]).astype(np.float64)
    return tensors


def layer_norm(x, w, b, eps):
    mean = x.mean(axis=-1, keepdims=True)
    var = ((x - mean) ** 2).mean(axis=-1, keepdims=True)
    return (x - mean) / np.sqrt(var + eps) * w + b


def gelu(x):
    erf = np.vectorize(math.erf)
    return 0.5 * x * (1.0 + erf(x / math.sqrt(2.0)))


def encode(ids, t, config):
    h = config["hidden_size"]
    heads = config["num_attention_heads"]
    d = h // heads
    eps = config.get("layer_norm_eps", 1e-12)
    n = len(ids)
    x = t["embeddings.word_embeddings.weight"][ids] + t["embeddings.position_embeddings.weight"][:n] \
        + t["embeddings.token_type_embeddings.weight"][0]
    x = layer_norm(x, t["embeddings.LayerNorm.weight"], t["embeddings.LayerNorm.bias"], eps)
    for i in range(config["num_hidden_layers"]):
        p = "encoder.layer.%d." % i

        def lin(name, v):
            return v @ t[p + name + ".weight"].T + t[p + name + ".bias"]

        q = lin("attention.self.query", x).reshape(n, heads, d).transpose(1, 0, 2)
        k = lin("attention.self.key", x).reshape(n, heads, d).transpose(1, 0, 2)
        v = lin("attention.self.value", x).reshape(n, heads, d).transpose(1, 0, 2)
        s = q @ k.transpose(0, 2, 1) / math.sqrt(d)
        s = np.exp(s - s.max(axis=-1, keepdims=True))
        s /= s.sum(axis=-1, keepdims=True)
        ctx = (s @ v).transpose(1, 0, 2).reshape(n, h)
        x = layer_norm(x + lin("attention.output.dense", ctx), t[p + "attention.output.LayerNorm.weight"],
                       t[p + "attention.output.LayerNorm.bias"], eps)
        inner = gelu(lin("intermediate.dense", x))
        x = layer_norm(x + lin("output.dense", inner), t[p + "output.LayerNorm.weight"],
                       t[p + "output.LayerNorm.bias"], eps)
    pooled = x.mean(axis=0)
    return pooled / np.linalg.norm(pooled)


def main():
    folder, cases_path, out_path = sys.argv[1:4]
    tokenizer = json.load(open(folder + "/tokenizer.json", encoding="utf-8"))
    config = json.load(open(folder + "/config.json"))
    max_len = min(json.load(open(folder + "/sentence_bert_config.json"))["max_seq_length"],
                  config["max_position_embeddings"])
    model = tokenizer["model"]
    vocab = model["vocab"]
    norm = tokenizer.get("normalizer") or {}
    texts = json.load(open(cases_path, encoding="utf-8"))["texts"]
    want_vectors = json.load(open(cases_path, encoding="utf-8")).get("vectors", True)
    tensors = read_safetensors(folder + "/model.safetensors") if want_vectors else None
    result = {"pieces": [], "ids": [], "vectors": []}
    for text in texts:
        pieces = [p for w in words(text, norm) for p in wordpiece(w, vocab, model)]
        ids = [vocab["[CLS]"]] + [vocab[p] for p in pieces][:max_len - 2] + [vocab["[SEP]"]]
        result["pieces"].append(pieces)
        result["ids"].append(ids)
        if want_vectors:
            result["vectors"].append(encode(ids, tensors, config).tolist())
    json.dump(result, open(out_path, "w", encoding="utf-8"), ensure_ascii=False)


if __name__ == "__main__":
    main()
