#!/usr/bin/env python3
"""Writes a micro .nemo archive from a model folder, as the published one is laid out.

argv: model folder (config.json, model.safetensors), archive path, damage ("none", "global":
the checkpoint's pickle calls os.system, "no-weights": the archive lacks model_weights.ckpt, "pre-norm": the configuration names a
pre-norm transformer).
The checkpoint is a PyTorch zip pickle written opcode by opcode (no torch here): an ordered dict
of tensors over storages in data/<key>, the mel filters with their leading dimension of one,
batch-norm step counters as int64, an extra preprocessor tensor, one tensor over a transposed
storage.
"""
import io
import json
import struct
import sys
import tarfile
import zipfile

import numpy as np

from sortformer_network import tensors


def text(value):
    raw = value.encode("utf-8")
    return b"X" + struct.pack("<I", len(raw)) + raw


def integer(value):
    return b"J" + struct.pack("<i", value)


def global_(module, name):
    return b"c" + module.encode() + b"\n" + name.encode() + b"\n"


def ints(values):
    return b"(" + b"".join(integer(v) for v in values) + b"t" if values else b")"


def checkpoint(state, damage):
    files, body = {}, b""
    for index, (name, (array, stride)) in enumerate(state.items()):
        storage = {"<f4": "FloatStorage", "<i8": "LongStorage"}[array.dtype.str]
        files["data/%d" % index] = array.tobytes()
        persistent = b"(" + text("storage") + global_("torch", storage) + text(str(index)) + text("cpu") \
            + integer(array.size) + b"tQ"
        hooks = global_("collections", "OrderedDict") + b")R"
        tensor = global_("torch._utils", "_rebuild_tensor_v2") + b"(" + persistent + integer(0) \
            + ints(stride[0]) + ints(stride[1]) + b"\x89" + hooks + b"tR"
        body += text(name) + tensor
    pickled = b"\x80\x02" + global_("collections", "OrderedDict") + b")R(" + body + b"u"
    if damage == "global":
        pickled = b"\x80\x02" + global_("os", "system") + b"(" + text("true") + b"tR0" + pickled[2:]
    pickled += b"."
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", zipfile.ZIP_STORED) as archive:
        archive.writestr("sortformer_micro/data.pkl", pickled)
        archive.writestr("sortformer_micro/version", "3\n")
        for name, data in files.items():
            archive.writestr("sortformer_micro/" + name, data)
    return out.getvalue()


def contiguous_strides(shape):
    strides, step = [], 1
    for size in reversed(shape):
        strides.insert(0, step)
        step *= size
    return strides


def main():
    folder, archive_path, damage = sys.argv[1:4]
    with open(folder + "/config.json") as f:
        config = json.load(f)
    weights = tensors(folder + "/model.safetensors")
    state = {}
    for name, array in weights.items():
        array = array.astype("<f4")
        if name == "preprocessor.featurizer.fb":
            array = array.reshape((1,) + array.shape)
        if name == "encoder.layers.0.self_attn.pos_bias_u":
            # Stored transposed, read back through its strides.
            rows, columns = array.shape
            state[name] = (np.ascontiguousarray(array.T).reshape(-1), ([rows, columns], [1, rows]))
            continue
        state[name] = (array.reshape(-1), (list(array.shape), contiguous_strides(array.shape)))
        if name.endswith("batch_norm.running_var"):
            counter = name.replace("running_var", "num_batches_tracked")
            state[counter] = (np.array([1234], dtype="<i8"), ([], []))
    state["preprocessor.featurizer.window"] = (np.hanning(400).astype("<f4"), ([400], [1]))
    encoder, transformer = config["encoder"], config["transformer"]
    yaml = """# A micro streaming diarizer.
sample_rate: 16000
model_defaults:
  fc_heads: %d
preprocessor:
  _target_: nemo.collections.asr.modules.AudioToMelSpectrogramPreprocessor
  features: %d
  window: "hann"
encoder:
  _target_: nemo.collections.asr.modules.ConformerEncoder
  n_layers: %d
  d_model: %d
  subsampling: dw_striding  # depthwise-separable
  subsampling_factor: 8
  att_context_size:
  - -1
  - -1
  self_attention_model: rel_pos
  n_heads: ${model.model_defaults.fc_heads}
  xscaling: %s
transformer_encoder:
  num_layers: %d
  num_attention_heads: %d
  pre_ln: false
  hidden_act: relu
sortformer_modules:
  num_spks: %d
  spkcache_len: 188
""" % (encoder["heads"], config["mel_bins"], encoder["layers"], encoder["d_model"],
       "true" if encoder["xscaling"] else "false", transformer["layers"], transformer["heads"], config["speakers"])
    if damage == "pre-norm":
        yaml = yaml.replace("pre_ln: false", "pre_ln: true")
    with tarfile.open(archive_path, "w") as tar:
        members = {"./model_config.yaml": yaml.encode()}
        if damage != "no-weights":
            members["./model_weights.ckpt"] = checkpoint(state, damage)
        for name, data in members.items():
            info = tarfile.TarInfo(name)
            info.size = len(data)
            tar.addfile(info, io.BytesIO(data))


if __name__ == "__main__":
    main()
