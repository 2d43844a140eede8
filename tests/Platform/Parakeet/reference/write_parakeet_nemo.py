#!/usr/bin/env python3
"""Writes a micro Parakeet TDT training archive (.nemo) laid out as the published one.

argv: archive path, expected-tensors path, layout or damage:
  "none", "pax-names" (members under a long folder, named by pax headers), "gnu-names" (the
  same through GNU long-name members), "zip64" (the checkpoint's directory in its zip64 form),
  or one damage: "opcode" (the pickle uses an opcode a state dictionary never needs), "global"
  (it calls os.system), "truncated" (the tar ends inside the checkpoint), "shape" (a tensor
  disagrees with the configuration), "nan" (a weight is NaN), "huge" (a storage declares far more
  elements than its file holds), "missing" (a tensor the runtime reads is absent), "compressed"
  (a storage file is deflated), "overlap" (two zip entries share bytes), "no-decoding" (the
  configuration lacks its decoding section), "no-tokenizer" (the archive lacks the tokenizer),
  "causal-conv" (the encoder's convolution is causal, as NeMo's conv_context_size "causal").
  "no-defaults" is a whole archive whose configuration has no model_defaults section, its values
  written where the other sections name them. "wide" is a whole archive one of whose decoder
  matrices (joint.pred.weight) holds a value beyond f16's range.

The tar holds model_config.yaml, model_weights.ckpt and the tokenizer's files. The checkpoint is
a PyTorch zip written here entry by entry (stored, data aligned to 64 bytes) and its pickle
opcode by opcode (no torch here), as torch.save writes a state dictionary: an ordered dict of
tensors over storages in data/<key>, memoised values, batch-norm step counters as int64, the
_metadata attribute set through BUILD. Some tensors are f16 or bf16, one lies transposed in its
storage, two share one storage at different offsets.

The expected-tensors file is a safetensors file of every tensor as published (its dtype, its
elements in row-major order), num_batches_tracked included.
"""
import io
import json
import math
import random
import struct
import sys
import tarfile
import zlib

D_MODEL, HEADS, FF, LAYERS, KERNEL, CHANNELS, MELS = 64, 4, 4, 2, 9, 32, 16
PRED, RNN_LAYERS, VOCAB, JOINT, DURATIONS, FFT, WINDOW = 32, 2, 30, 32, [0, 1, 2, 3, 4], 64, 40

YAML = """# A micro Parakeet TDT model.
sample_rate: 16000
model_defaults:
  enc_hidden: %(d)d
  pred_hidden: %(pred)d
  joint_hidden: %(joint)d
  tdt_durations:
  - 0
  - 1
  - 2
  - 3
  - 4
  num_tdt_durations: 5
preprocessor:
  _target_: nemo.collections.asr.modules.AudioToMelSpectrogramPreprocessor
  sample_rate: ${model.sample_rate}
  normalize: per_feature
  window_size: 0.025
  window_stride: 0.01
  window: "hann"
  features: %(mels)d
  n_fft: %(fft)d
  log: true
  frame_splicing: 1
  dither: 1.0e-05
  pad_to: 0
  pad_value: 0.0
encoder:
  _target_: nemo.collections.asr.modules.ConformerEncoder
  feat_in: ${model.preprocessor.features}
  feat_out: -1
  n_layers: %(layers)d
  d_model: %(d)d
  subsampling: dw_striding  # depthwise-separable
  subsampling_factor: 8
  subsampling_conv_channels: %(channels)d
  causal_downsampling: false
  ff_expansion_factor: %(ff)d
  self_attention_model: rel_pos
  n_heads: %(heads)d
  att_context_size: [-1, -1]
  xscaling: true
  untie_biases: true
  pos_emb_max_len: 5000
  conv_kernel_size: %(kernel)d
  conv_norm_type: batch_norm
  dropout: 0.1
decoder:
  _target_: nemo.collections.asr.modules.RNNTDecoder
  normalization_mode: null
  random_state_sampling: false
  blank_as_pad: true
  prednet:
    pred_hidden: ${model.model_defaults.pred_hidden}
    pred_rnn_layers: %(rnn)d
    t_max: null
    dropout: 0.2
  vocab_size: %(vocab)d
joint:
  _target_: nemo.collections.asr.modules.RNNTJoint
  log_softmax: null
  fuse_loss_wer: true
  jointnet:
    joint_hidden: ${model.model_defaults.joint_hidden}
    activation: relu
    dropout: 0.2
    encoder_hidden: ${model.model_defaults.enc_hidden}
    pred_hidden: ${model.model_defaults.pred_hidden}
  num_classes: %(vocab)d
  num_extra_outputs: ${model.model_defaults.num_tdt_durations}
decoding:
  strategy: greedy_batch
  model_type: tdt
  durations: ${model.model_defaults.tdt_durations}
  greedy:
    max_symbols: 10
loss:
  loss_name: tdt
  tdt_kwargs:
    fastemit_lambda: 0.0
    clamp: -1.0
    durations: ${model.model_defaults.tdt_durations}
    sigma: 0.02
    omega: 0.1
tokenizer:
  dir: null
  type: bpe
  model_path: nemo:5f3c_tokenizer.model
""" % dict(d=D_MODEL, pred=PRED, joint=JOINT, mels=MELS, fft=FFT, layers=LAYERS, channels=CHANNELS, ff=FF,
           heads=HEADS, kernel=KERNEL, rnn=RNN_LAYERS, vocab=VOCAB)

DTYPES = {"F32": ("FloatStorage", "<f"), "F16": ("HalfStorage", "<e"), "BF16": ("BFloat16Storage", None),
          "I64": ("LongStorage", "<q")}


def encode(values, dtype):
    if dtype == "BF16":
        return b"".join(struct.pack("<H", struct.unpack("<I", struct.pack("<f", v))[0] >> 16) for v in values)
    return b"".join(struct.pack(DTYPES[dtype][1], v) for v in values)


def contiguous_strides(shape):
    strides, step = [], 1
    for size in reversed(shape):
        strides.insert(0, step)
        step *= size
    return strides


def count(shape):
    return math.prod(shape) if shape else 1


class Tensor:
    """A tensor as published: its dtype, shape and row-major values, and how it is stored."""

    def __init__(self, name, dtype, shape, values):
        self.name, self.dtype, self.shape, self.values = name, dtype, list(shape), values
        self.storage_key, self.offset, self.strides = None, 0, contiguous_strides(shape)
        self.numel = None  # the storage's declared element count


def micro_state(seed):
    rng = random.Random(seed)
    state = []

    def add(name, shape, dtype="F32", spread=0.1, centre=0.0):
        values = [centre + rng.gauss(0.0, spread) for _ in range(count(shape))]
        if name.endswith("running_var"):
            values = [abs(v) + 0.5 for v in values]
        if dtype in ("F16", "BF16"):
            # Values the narrow type holds exactly.
            values = [struct.unpack("<e", struct.pack("<e", v))[0] for v in values]
            if dtype == "BF16":
                values = [struct.unpack("<f", struct.pack("<I", struct.unpack("<I", struct.pack("<f", v))[0]
                                                          & 0xffff0000))[0] for v in values]
        else:
            values = [struct.unpack("<f", struct.pack("<f", v))[0] for v in values]
        tensor = Tensor(name, dtype, shape, values)
        state.append(tensor)
        return tensor

    add("preprocessor.featurizer.window", [WINDOW])
    add("preprocessor.featurizer.fb", [1, MELS, FFT // 2 + 1])
    bins = MELS
    for _ in range(3):
        bins = (bins + 2 - 3) // 2 + 1
    for index, shape in (("0", [CHANNELS, 1, 3, 3]), ("2", [CHANNELS, 1, 3, 3]), ("3", [CHANNELS, CHANNELS, 1, 1]),
                         ("5", [CHANNELS, 1, 3, 3]), ("6", [CHANNELS, CHANNELS, 1, 1])):
        add("encoder.pre_encode.conv.%s.weight" % index, shape)
        add("encoder.pre_encode.conv.%s.bias" % index, [CHANNELS])
    add("encoder.pre_encode.out.weight", [D_MODEL, CHANNELS * bins])
    add("encoder.pre_encode.out.bias", [D_MODEL])
    d, inner = D_MODEL, D_MODEL * FF
    for layer in range(LAYERS):
        p = "encoder.layers.%d." % layer
        for norm in ("norm_feed_forward1", "norm_conv", "norm_self_att", "norm_feed_forward2", "norm_out"):
            add(p + norm + ".weight", [d], centre=1.0)
            add(p + norm + ".bias", [d])
        for ffn in ("feed_forward1", "feed_forward2"):
            add(p + ffn + ".linear1.weight", [inner, d], "F16" if (layer, ffn) == (1, "feed_forward2") else "F32")
            add(p + ffn + ".linear1.bias", [inner])
            add(p + ffn + ".linear2.weight", [d, inner])
            add(p + ffn + ".linear2.bias", [d])
        add(p + "conv.pointwise_conv1.weight", [2 * d, d, 1])
        add(p + "conv.pointwise_conv1.bias", [2 * d])
        add(p + "conv.depthwise_conv.weight", [d, 1, KERNEL])
        add(p + "conv.depthwise_conv.bias", [d])
        add(p + "conv.batch_norm.weight", [d], centre=1.0)
        add(p + "conv.batch_norm.bias", [d])
        add(p + "conv.batch_norm.running_mean", [d])
        add(p + "conv.batch_norm.running_var", [d])
        counter = Tensor(p + "conv.batch_norm.num_batches_tracked", "I64", [], [1234 + layer])
        state.append(counter)
        add(p + "conv.pointwise_conv2.weight", [d, d, 1])
        add(p + "conv.pointwise_conv2.bias", [d])
        add(p + "self_attn.pos_bias_u", [HEADS, d // HEADS])
        add(p + "self_attn.pos_bias_v", [HEADS, d // HEADS])
        for linear in ("linear_q", "linear_k", "linear_v", "linear_out"):
            add(p + "self_attn." + linear + ".weight", [d, d])
            add(p + "self_attn." + linear + ".bias", [d])
        add(p + "self_attn.linear_pos.weight", [d, d])
    add("decoder.prediction.embed.weight", [VOCAB + 1, PRED], "F16")
    for layer in range(RNN_LAYERS):
        add("decoder.prediction.dec_rnn.lstm.weight_ih_l%d" % layer, [4 * PRED, PRED])
        add("decoder.prediction.dec_rnn.lstm.weight_hh_l%d" % layer, [4 * PRED, PRED])
        add("decoder.prediction.dec_rnn.lstm.bias_ih_l%d" % layer, [4 * PRED])
        add("decoder.prediction.dec_rnn.lstm.bias_hh_l%d" % layer, [4 * PRED])
    add("joint.pred.weight", [JOINT, PRED])
    add("joint.pred.bias", [JOINT])
    add("joint.enc.weight", [JOINT, D_MODEL])
    add("joint.enc.bias", [JOINT])
    outputs = VOCAB + 1 + len(DURATIONS)
    add("joint.joint_net.2.weight", [outputs, JOINT])
    add("joint.joint_net.2.bias", [outputs], "BF16")
    return state


def storages(state):
    """Storage files: each tensor its own, except a transposed one and two sharing one file."""
    files = {}
    by_name = {t.name: t for t in state}
    for key, tensor in enumerate(state):
        tensor.storage_key = str(key)
        tensor.numel = count(tensor.shape)
        files[tensor.storage_key] = encode(tensor.values, tensor.dtype)
    for name in ("encoder.layers.0.self_attn.linear_q.weight", "encoder.layers.0.self_attn.pos_bias_u"):
        tensor = by_name[name]
        rows, columns = tensor.shape
        transposed = [tensor.values[r * columns + c] for c in range(columns) for r in range(rows)]
        files[tensor.storage_key] = encode(transposed, tensor.dtype)
        tensor.strides = [1, rows]
    first, second = by_name["decoder.prediction.dec_rnn.lstm.bias_ih_l0"], by_name["decoder.prediction.dec_rnn.lstm.bias_hh_l0"]
    del files[second.storage_key]
    files[first.storage_key] = encode(first.values + second.values, "F32")
    second.storage_key, second.offset = first.storage_key, len(first.values)
    first.numel = second.numel = len(first.values) + len(second.values)
    return files


class Pickler:
    """The protocol-2 opcodes torch.save writes for a state dictionary."""

    def __init__(self):
        self.out = bytearray(b"\x80\x02")
        self.stored = 0

    def put(self):
        key = self.stored
        self.stored += 1
        self.out += (b"q" + bytes([key])) if key < 256 else (b"r" + struct.pack("<I", key))
        return key

    def get(self, key):
        self.out += (b"h" + bytes([key])) if key < 256 else (b"j" + struct.pack("<I", key))

    def text(self, value, cache=None):
        if cache is not None and value in cache:
            self.get(cache[value])
            return
        raw = value.encode("utf-8")
        self.out += b"X" + struct.pack("<I", len(raw)) + raw
        key = self.put()
        if cache is not None:
            cache[value] = key

    def integer(self, value):
        if 0 <= value < 256:
            self.out += b"K" + bytes([value])
        elif 0 <= value < 65536:
            self.out += b"M" + struct.pack("<H", value)
        elif -2 ** 31 <= value < 2 ** 31:
            self.out += b"J" + struct.pack("<i", value)
        else:
            raw = value.to_bytes(8, "little", signed=True)
            self.out += b"\x8a\x08" + raw

    def global_(self, module, name, cache):
        if (module, name) in cache:
            self.get(cache[(module, name)])
            return
        self.out += b"c" + module.encode() + b"\n" + name.encode() + b"\n"
        cache[(module, name)] = self.put()

    def ints(self, values):
        if not values:
            self.out += b")"
        elif len(values) <= 3:
            for v in values:
                self.integer(v)
            self.out += bytes([0x84 + len(values)])
        else:
            self.out += b"("
            for v in values:
                self.integer(v)
            self.out += b"t"
        self.put()


def pickle_state(state, damage):
    p = Pickler()
    texts, globals_ = {}, {}
    if damage == "global":
        p.out += b"cos\nsystem\n(" + b"X\x04\x00\x00\x00truet" + b"R"
    if damage == "opcode":
        # STACK_GLOBAL, of protocol 4: never in a protocol-2 state dictionary.
        p.out += b"\x93"
    p.global_("collections", "OrderedDict", globals_)
    p.out += b")R"
    p.put()
    p.out += b"("
    for tensor in state:
        p.text(tensor.name)
        p.global_("torch._utils", "_rebuild_tensor_v2", globals_)
        p.out += b"("
        p.out += b"("
        p.text("storage", texts)
        p.global_("torch", DTYPES[tensor.dtype][0], globals_)
        p.text(tensor.storage_key, texts)
        p.text("cpu", texts)
        p.integer(tensor.numel)
        p.out += b"t"
        p.put()
        p.out += b"Q"
        p.integer(tensor.offset)
        p.ints(tensor.shape)
        p.ints(tensor.strides)
        p.out += b"\x89"
        p.global_("collections", "OrderedDict", globals_)
        p.out += b")R"
        p.put()
        p.out += b"t"
        p.put()
        p.out += b"R"
        p.put()
    p.out += b"u"
    # The state dictionary's _metadata attribute: {"": {"version": 1}, "encoder": {...}}.
    p.out += b"}"
    p.put()
    p.text("_metadata")
    p.global_("collections", "OrderedDict", globals_)
    p.out += b")R"
    p.put()
    p.out += b"("
    for module in ("", "encoder", "decoder"):
        p.text(module)
        p.out += b"}"
        p.put()
        p.text("version", texts)
        p.integer(1)
        p.out += b"s"
    p.out += b"u"
    p.out += b"sb."
    return bytes(p.out)


def local_header(name, data, method, compressed, zip64):
    raw = name.encode()
    size = len(compressed)
    extra = b""
    if zip64:
        extra = struct.pack("<HHQQ", 1, 16, len(data), size)
    return struct.pack("<IHHHHHIIIHH", 0x04034b50, 45 if zip64 else 20, 0, method, 0, 0x21, zlib.crc32(data) & 0xffffffff,
                       0xffffffff if zip64 else size, 0xffffffff if zip64 else len(data), len(raw), len(extra)) + raw + extra


def zip_archive(entries, zip64=False, compress=(), nest=None):
    """Stored entries, each's data on a 64-byte boundary as PyTorch writes them. `nest` names
    (inner, outer): the inner entry's header and data are written inside the outer one's data."""
    out = bytearray()
    central = []
    placed = {}
    inner_bytes = {}
    if nest:
        inner, outer = nest
        data = entries[inner]
        inner_bytes[outer] = local_header(inner, data, 0, data, zip64) + data
        entries = dict(entries)
        entries[outer] = inner_bytes[outer] + entries[outer]
    for name, data in entries.items():
        if nest and name == nest[0]:
            continue
        method = 8 if name in compress else 0
        compressed = zlib.compress(data)[2:-4] if method == 8 else data
        header = local_header(name, data, method, compressed, zip64)
        padding = -(len(out) + len(header) + 4) % 64
        raw = name.encode()
        extra = (struct.pack("<HHQQ", 1, 16, len(data), len(compressed)) if zip64 else b"") \
            + struct.pack("<HH", 0x4246, padding) + b"Z" * padding
        header = header[:28] + struct.pack("<H", len(extra)) + raw + extra
        offset = len(out)
        out += header
        placed[name] = (offset, len(out))
        out += compressed
        central.append((name, data, method, compressed, offset))
    if nest:
        inner, outer = nest
        start = placed[outer][1]
        central.append((inner, entries[inner], 0, entries[inner], start))
    directory = bytearray()
    for name, data, method, compressed, offset in central:
        raw = name.encode()
        if zip64:
            extra = struct.pack("<HHQQQ", 1, 24, len(data), len(compressed), offset)
            sizes = (0xffffffff, 0xffffffff, 0xffffffff)
        else:
            extra = b""
            sizes = (len(compressed), len(data), offset)
        directory += struct.pack("<IHHHHHHIIIHHHHHII", 0x02014b50, 45, 45 if zip64 else 20, 0, method, 0, 0x21,
                                 zlib.crc32(data) & 0xffffffff, sizes[0], sizes[1], len(raw), len(extra), 0, 0, 0, 0,
                                 sizes[2]) + raw + extra
    start = len(out)
    out += directory
    if zip64:
        record = len(out)
        out += struct.pack("<IQHHIIQQQQ", 0x06064b50, 44, 45, 45, 0, 0, len(central), len(central), len(directory),
                           start)
        out += struct.pack("<IIQI", 0x07064b50, 0, record, 1)
        out += struct.pack("<IHHHHIIH", 0x06054b50, 0, 0, 0xffff, 0xffff, 0xffffffff, 0xffffffff, 0)
    else:
        out += struct.pack("<IHHHHIIH", 0x06054b50, 0, 0, len(central), len(central), len(directory), start, 0)
    return bytes(out)


def checkpoint(state, damage, layout):
    files = storages(state)
    if damage == "huge":
        tensor = next(t for t in state if t.name == "encoder.layers.1.feed_forward1.linear1.weight")
        tensor.numel = 2 ** 40
        tensor.shape, tensor.strides = [2 ** 20, 2 ** 20], [2 ** 20, 1]
    prefix = "parakeet_micro/"
    entries = {prefix + "data.pkl": pickle_state(state, damage), prefix + "byteorder": b"little",
               prefix + "version": b"3\n"}
    for key, data in files.items():
        entries[prefix + "data/" + key] = data
    compress = {prefix + "data/5"} if damage == "compressed" else ()
    nest = (prefix + "data/3", prefix + "data/4") if damage == "overlap" else None
    return zip_archive(entries, zip64=layout == "zip64", compress=compress, nest=nest)


def safetensors(state):
    header, chunks, offset = {}, [], 0
    for tensor in sorted(state, key=lambda t: t.name):
        data = encode(tensor.values, tensor.dtype)
        header[tensor.name] = {"dtype": tensor.dtype, "shape": tensor.shape, "data_offsets": [offset, offset + len(data)]}
        offset += len(data)
        chunks.append(data)
    text = json.dumps(header).encode()
    text += b" " * (-len(text) % 8)
    return struct.pack("<Q", len(text)) + text + b"".join(chunks)


# Beyond f16's largest finite value (65504), exactly an f32.
WIDE = 70000.0


def main():
    archive_path, expected_path, variant = sys.argv[1:4]
    state = micro_state(5)
    by_name = {t.name: t for t in state}
    if variant == "wide":
        by_name["joint.pred.weight"].values[7] = WIDE
    with open(expected_path, "wb") as f:
        f.write(safetensors(state))
    if variant == "shape":
        tensor = by_name["encoder.layers.1.self_attn.linear_v.weight"]
        tensor.shape, tensor.values = [D_MODEL, 32], tensor.values[:D_MODEL * 32]
        tensor.strides = contiguous_strides(tensor.shape)
    if variant == "nan":
        by_name["encoder.layers.0.feed_forward1.linear1.weight"].values[3 * D_MODEL + 5] = float("nan")
    if variant == "missing":
        state.remove(by_name["joint.pred.weight"])
    weights = checkpoint(state, variant, variant)
    tokenizer = bytes([0x0a, 0x0b]) + b"\x0a\x05hello\x15\x00\x00\x80\x3f" * 40
    folder = "./"
    if variant in ("pax-names", "gnu-names"):
        folder = "./" + "a-long-folder-name-that-no-ustar-header-holds/" * 3
    yaml = YAML
    if variant == "no-decoding":
        start = yaml.index("decoding:\n")
        yaml = yaml[:start] + yaml[yaml.index("loss:\n"):]
    if variant == "causal-conv":
        yaml = yaml.replace("  conv_norm_type: batch_norm\n", "  conv_norm_type: batch_norm\n  conv_context_size: causal\n")
    if variant == "no-defaults":
        yaml = yaml[:yaml.index("model_defaults:\n")] + yaml[yaml.index("preprocessor:\n"):]
        for key, value in (("enc_hidden", D_MODEL), ("pred_hidden", PRED), ("joint_hidden", JOINT),
                           ("num_tdt_durations", len(DURATIONS)), ("tdt_durations", DURATIONS)):
            yaml = yaml.replace("${model.model_defaults.%s}" % key, str(value))
    members = [(folder + "model_config.yaml", yaml.encode()), (folder + "model_weights.ckpt", weights),
               (folder + "5f3c_tokenizer.model", tokenizer), (folder + "5f3c_vocab.txt", b"hello\nworld\n"),
               (folder + "5f3c_tokenizer.vocab", b"hello\t0\n")]
    if variant == "no-tokenizer":
        members = [m for m in members if not m[0].endswith("tokenizer.model")]
    tar_format = tarfile.GNU_FORMAT if variant == "gnu-names" else tarfile.PAX_FORMAT if variant == "pax-names" \
        else tarfile.USTAR_FORMAT
    out = io.BytesIO()
    with tarfile.open(fileobj=out, mode="w", format=tar_format) as tar:
        for name, data in members:
            info = tarfile.TarInfo(name)
            info.size = len(data)
            info.mtime = 1700000000
            tar.addfile(info, io.BytesIO(data))
    data = out.getvalue()
    if variant == "truncated":
        data = data[:data.index(weights) + len(weights) // 2]
    with open(archive_path, "wb") as f:
        f.write(data)


if __name__ == "__main__":
    main()
