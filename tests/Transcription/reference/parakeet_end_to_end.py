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


def main():
    if sys.argv[1] == "archive":
        archive(sys.argv[2], sys.argv[3])
    elif sys.argv[1] == "transcribe":
        transcribe(sys.argv[2], sys.argv[3], sys.argv[4:])
    else:
        raise SystemExit("unknown command " + sys.argv[1])


if __name__ == "__main__":
    main()
