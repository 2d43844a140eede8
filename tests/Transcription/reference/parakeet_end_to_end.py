#!/usr/bin/env python3
"""The micro Parakeet model from its training archive to text, for the engine's end-to-end test.

  parakeet_end_to_end.py archive OUT.nemo TOKENIZER.model
      the micro training archive of ../../Platform/Parakeet/reference/write_parakeet_nemo.py, its
      values made a model that runs, with TOKENIZER.model (a real SentencePiece model of the
      decoder's vocabulary) as its tokenizer and a window that fits the micro model's FFT
  parakeet_end_to_end.py transcribe FOLDER OUT.json CHUNK.f32...
      the float64 reference of the runtime folder FOLDER (as the app converted it): each chunk's
      features and encoder (parakeet_encoder.py), then greedy TDT decoding (parakeet_decoder.py)
      carrying the context from one chunk to the next; writes {"chunks": [[token...]...], "lead": the
      smallest margin of any decision over its runner-up}
  parakeet_end_to_end.py streams FOLDER OUT.json CHUNK.f32... [-- CHUNK.f32...]...
      the same for a real model: each group of chunks (groups apart by "--") a stream of its own,
      from a fresh context; the weights are read from a memory map and the 8-bit blocks decoded one
      layer at a time, for every chunk at once, so that the float64 values of the whole encoder are
      never held together; writes {"streams": [{"chunks": [[token...]...], "leads": [lead of each
      chunk...]}...]}
"""
import importlib
import io
import json
import math
import os
import struct
import sys
import tarfile

HERE = os.path.dirname(os.path.abspath(__file__))
PARAKEET = os.path.join(HERE, "..", "..", "Platform", "Parakeet", "reference")


def module(name):
    if PARAKEET not in sys.path:
        sys.path.insert(0, PARAKEET)
    return importlib.import_module(name)


def loadable(writer, state):
    """The writer's random values made a model that runs: positive mel filters and batch-norm
    variances, norms near one, a subsampling whose output follows its input more than its biases,
    and a joint whose decisions follow both the frames and the carried context and lead clearly."""
    def f32(value):
        return struct.unpack("<f", struct.pack("<f", value))[0]

    for tensor in state:
        if tensor.dtype != "F32":
            continue
        name = tensor.name
        if name == "preprocessor.featurizer.fb" or name.endswith(".running_var"):
            tensor.values = [f32(abs(v) + (0.5 if name.endswith(".running_var") else 0.0)) for v in tensor.values]
        elif name.endswith(".weight") and (".norm_" in name or ".batch_norm." in name):
            tensor.values = [f32(1.0 + v) for v in tensor.values]
        elif name == "joint.joint_net.2.weight":
            tensor.values = [f32(20.0 * v) for v in tensor.values]
        elif name == "joint.enc.weight":
            tensor.values = [f32(4.0 * v) for v in tensor.values]
        elif name == "joint.pred.weight":
            tensor.values = [f32(10.0 * v) for v in tensor.values]
        elif ".lstm.weight_" in name:
            tensor.values = [f32(4.0 * v) for v in tensor.values]
        elif name.startswith("encoder.pre_encode."):
            gain = 5.0 if name.endswith(".weight") else 0.2
            tensor.values = [f32(gain * v) for v in tensor.values]
    return state


def archive(out, tokenizer_path):
    writer = module("write_parakeet_nemo")
    state = loadable(writer, writer.micro_state(1))
    weights = writer.checkpoint(state, "none", "none")
    with open(tokenizer_path, "rb") as f:
        tokenizer = f.read()
    # The featurizer's 40-sample window, centred in the micro model's 64-point FFT.
    config = writer.YAML.replace("window_size: 0.025", "window_size: 0.0025").encode()
    members = [("./model_config.yaml", config), ("./model_weights.ckpt", weights),
               ("./5f3c_tokenizer.model", tokenizer), ("./5f3c_vocab.txt", b""), ("./5f3c_tokenizer.vocab", b"")]
    result = io.BytesIO()
    with tarfile.open(fileobj=result, mode="w", format=tarfile.USTAR_FORMAT) as tar:
        for name, data in members:
            info = tarfile.TarInfo(name)
            info.size = len(data)
            info.mtime = 1700000000
            tar.addfile(info, io.BytesIO(data))
    with open(out, "wb") as f:
        f.write(result.getvalue())


def tensors(path, np):
    """Every tensor as float64: F32, F16, BF16, and the 8-bit blocks dequantized."""
    with open(path, "rb") as f:
        data = f.read()
    (length,) = struct.unpack("<Q", data[:8])
    header = json.loads(data[8:8 + length])
    body = data[8 + length:]
    out = {}
    for name, entry in header.items():
        if name == "__metadata__":
            continue
        begin, end = entry["data_offsets"]
        raw = body[begin:end]
        if name.endswith(".q8_0"):
            rows, packed = entry["shape"]
            blocks = np.frombuffer(raw, dtype=np.uint8).reshape(rows, packed // 34, 34)
            scales = blocks[:, :, 0:2].copy().view("<f2").astype(np.float64)
            codes = blocks[:, :, 2:].copy().view(np.int8).astype(np.float64)
            out[name[:-len(".q8_0")]] = (codes * scales).reshape(rows, packed // 34 * 32)
        elif entry["dtype"] == "BF16":
            codes = np.frombuffer(raw, dtype="<u2").astype(np.uint32) << 16
            out[name] = codes.view(np.float32).astype(np.float64).reshape(entry["shape"])
        elif entry["dtype"] in ("F32", "F16"):
            kind = {"F32": "<f4", "F16": "<f2"}[entry["dtype"]]
            out[name] = np.frombuffer(raw, dtype=kind).astype(np.float64).reshape(entry["shape"])
    return out


def transcribe(folder, out, chunks):
    import numpy as np
    encoder, decoder = module("parakeet_encoder"), module("parakeet_decoder")
    weights = tensors(os.path.join(folder, "model.safetensors"), np)
    decoder.read_safetensors = lambda path: weights
    model = decoder.Model(folder)
    with open(os.path.join(folder, "config.json")) as f:
        config = json.load(f)
    state, results, lead = model.fresh(), [], math.inf
    for path in chunks:
        samples = np.fromfile(path, dtype="<f4").astype(np.float64)
        x = encoder.encode(weights, samples, config)
        projected = model.project_encoder(x)
        carried, read, tokens, t, emitted_here = state, None, [], 0, 0
        while t < len(x):
            carried, read, emitted, t, emitted_here, _, margin = model.frame(
                projected[t], carried, read, emitted_here, len(x), t)
            tokens += emitted
            lead = min(lead, margin)
        state = carried
        results.append(tokens)
    with open(out, "w") as f:
        json.dump({"chunks": results, "lead": lead}, f)


class MappedTensors:
    """The tensors of a safetensors file on demand, as float64, from a memory map: the 8-bit blocks
    decoded on each access (nothing kept), the rest kept once read."""

    def __init__(self, path, np):
        self.np = np
        with open(path, "rb") as f:
            (length,) = struct.unpack("<Q", f.read(8))
            self.header = json.loads(f.read(length))
        self.header.pop("__metadata__", None)
        self.body = np.memmap(path, dtype=np.uint8, mode="r", offset=8 + length)
        self.kept = {}

    def names(self):
        return [name[:-len(".q8_0")] if name.endswith(".q8_0") else name for name in self.header]

    def __contains__(self, name):
        return name in self.header or name + ".q8_0" in self.header

    def __getitem__(self, name):
        np = self.np
        if name in self.kept:
            return self.kept[name]
        if name + ".q8_0" in self.header:
            entry = self.header[name + ".q8_0"]
            begin, end = entry["data_offsets"]
            rows, packed = entry["shape"]
            blocks = np.asarray(self.body[begin:end]).reshape(rows, packed // 34, 34)
            scales = blocks[:, :, 0:2].copy().view("<f2").astype(np.float64)
            codes = blocks[:, :, 2:].copy().view(np.int8).astype(np.float64)
            return (codes * scales).reshape(rows, packed // 34 * 32)
        entry = self.header[name]
        begin, end = entry["data_offsets"]
        raw = np.asarray(self.body[begin:end])
        if entry["dtype"] == "BF16":
            values = (raw.view("<u2").astype(np.uint32) << 16).view(np.float32)
        else:
            values = raw.view({"F32": "<f4", "F16": "<f2"}[entry["dtype"]])
        self.kept[name] = values.astype(np.float64).reshape(entry["shape"])
        return self.kept[name]


def streams(folder, out, arguments):
    # Its products read every weight once a chunk and gain nothing from more threads than the
    # suites' share of the cores; more only spin against the other tests.
    os.environ.setdefault("OPENBLAS_NUM_THREADS", "2")
    import numpy as np
    encoder, decoder = module("parakeet_encoder"), module("parakeet_decoder")
    weights = MappedTensors(os.path.join(folder, "model.safetensors"), np)
    decoder.read_safetensors = lambda path: weights
    model = decoder.Model(folder)
    with open(os.path.join(folder, "config.json")) as f:
        config = json.load(f)
    section = config["encoder"]
    fb = weights["preprocessor.featurizer.fb"].reshape(config["preprocessor"]["features"], -1)
    groups = [[]]
    for argument in arguments:
        if argument == "--":
            groups.append([])
        else:
            groups[-1].append(argument)
    chunks = [path for group in groups for path in group]
    # As encoder.encode does it, one layer for every chunk at a time.
    xs, valids = [], []
    for path in chunks:
        mel, valid = encoder.features(np.fromfile(path, dtype="<f4").astype(np.float64), fb, config["preprocessor"])
        x, valid = encoder.pre_encode(weights, mel, valid)
        xs.append(x * math.sqrt(section["d_model"]) if section.get("xscaling", True) else x)
        valids.append(valid)
    for index in range(section["n_layers"]):
        prefix = "encoder.layers.%d." % index
        layer = {name: weights[name] for name in weights.names() if name.startswith(prefix)}
        xs = [encoder.conformer_layer(layer, prefix, x, section["n_heads"], section["conv_kernel_size"],
                                      section.get("use_bias", True), valid) for x, valid in zip(xs, valids)]
    encoded = iter(x[:valid] for x, valid in zip(xs, valids))
    results = []
    for group in groups:
        state, tokens_of, leads = model.fresh(), [], []
        for _ in group:
            x = next(encoded)
            projected = model.project_encoder(x)
            carried, read, tokens, t, emitted_here, lead = state, None, [], 0, 0, math.inf
            while t < len(x):
                carried, read, emitted, t, emitted_here, _, margin = model.frame(
                    projected[t], carried, read, emitted_here, len(x), t)
                tokens += emitted
                lead = min(lead, margin)
            state = carried
            tokens_of.append(tokens)
            leads.append(lead)
        results.append({"chunks": tokens_of, "leads": leads})
    with open(out, "w") as f:
        json.dump({"streams": results}, f)


def main():
    if sys.argv[1] == "streams":
        streams(sys.argv[2], sys.argv[3], sys.argv[4:])
    elif sys.argv[1] == "archive":
        archive(sys.argv[2], sys.argv[3])
    elif sys.argv[1] == "transcribe":
        transcribe(sys.argv[2], sys.argv[3], sys.argv[4:])
    else:
        raise SystemExit("unknown command " + sys.argv[1])


if __name__ == "__main__":
    main()
