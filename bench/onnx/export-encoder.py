#!/usr/bin/python3
"""Writes the FastConformer encoder of a runtime folder as an ONNX graph with the folder's own weights.

Reads model.safetensors (tensors under their checkpoint names, each matrix either as f32/f16/bf16 or as
"<name>.q8_0" blocks of an f16 scale and 32 int8 codes) and config.json (only encoder.xscaling; every size
comes from the tensors' shapes, so a diarizer folder of the same names works too). The graph takes
"features" (mel frames × mel bins, frame-major) and gives "encoded" (frames × d_model), the same function
as the app's encoder: ×8 depthwise-striding subsampling, then each layer's macaron feed-forwards,
relative-position attention with both position biases and the relative shift, the convolution module
with its batch norm folded into the depthwise taps, and the layer norms.

--weights f32 (the default) stores every matrix as the f32 values its q8_0 blocks decode to, exactly,
so ONNX Runtime runs its own f32 products over the same weights the app's kernels decode on the fly:
the same arithmetic, the same function. --weights q8 keeps the encoder's q8_0 matrices as 8-bit
blocks of 32 through ONNX Runtime's MatMulNBits (the same bytes as the app's file); its
accuracy level (--accuracy-level, default 0: f32 arithmetic) picks whether ONNX Runtime also
quantizes the activations (4), which is a different function from the app's.

The weights go to a side file (ONNX's external data) beside the graph: the f32 encoder is over
protobuf's 2 GiB limit.
"""
import argparse
import json
import math
import os
import struct
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper

OPSET = 17


class Safetensors:
    """The tensors of one file, read through a memory map."""

    def __init__(self, path):
        with open(path, "rb") as f:
            (length,) = struct.unpack("<Q", f.read(8))
            header = json.loads(f.read(length))
        header.pop("__metadata__", None)
        self.header = header
        self.base = 8 + length
        self.map = np.memmap(path, dtype=np.uint8, mode="r")

    def __contains__(self, name):
        return name in self.header

    def names(self):
        return self.header.keys()

    def raw(self, name):
        entry = self.header[name]
        begin, end = entry["data_offsets"]
        return self.map[self.base + begin : self.base + end], entry["dtype"], entry["shape"]

    def floats(self, name):
        data, dtype, shape = self.raw(name)
        if dtype == "F32":
            values = data.view(np.float32)
        elif dtype == "F16":
            values = data.view(np.float16).astype(np.float32)
        elif dtype == "BF16":
            values = (data.view(np.uint16).astype(np.uint32) << 16).view(np.float32)
        else:
            raise SystemExit(f"{name} is stored as {dtype}, not as floats")
        return np.array(values, dtype=np.float32).reshape(shape)


class Matrix:
    """A weight matrix (rows = outputs, columns = inputs), and its q8_0 blocks where it has them."""

    def __init__(self, values, codes=None, scales=None):
        self.values = values  # rows × columns, f32
        self.codes = codes  # rows × blocks × 32, int8
        self.scales = scales  # rows × blocks, f32


def read_matrix(tensors, name):
    if name in tensors:
        values = tensors.floats(name)
        return Matrix(values.reshape(values.shape[0], -1))
    if name + ".q8_0" not in tensors:
        raise SystemExit(f"tensor {name} is missing")
    data, dtype, shape = tensors.raw(name + ".q8_0")
    if dtype != "U8" or len(shape) != 2 or shape[1] % 34:
        raise SystemExit(f"{name}.q8_0 is not rows of 34-byte blocks")
    rows, blocks = shape[0], shape[1] // 34
    packed = np.array(data).reshape(rows, blocks, 34)
    scales = packed[:, :, :2].copy().view(np.float16).reshape(rows, blocks).astype(np.float32)
    codes = packed[:, :, 2:].copy().view(np.int8)
    values = (codes.astype(np.float32) * scales[:, :, None]).reshape(rows, blocks * 32)
    return Matrix(values, codes, scales)


class Graph:
    """Nodes and initializers; initializers of a kilobyte or more go to the side file."""

    def __init__(self, data_path):
        self.nodes = []
        self.initializers = []
        self.location = os.path.basename(data_path)
        self.data = open(data_path, "wb")
        self.offset = 0
        self.count = 0

    def name(self, hint):
        self.count += 1
        return f"{hint}_{self.count}"

    def constant(self, array, hint="c"):
        array = np.ascontiguousarray(array)
        types = {
            np.dtype(np.float32): TensorProto.FLOAT,
            np.dtype(np.int64): TensorProto.INT64,
            np.dtype(np.uint8): TensorProto.UINT8,
        }
        tensor = TensorProto()
        tensor.name = self.name(hint)
        tensor.data_type = types[array.dtype]
        tensor.dims.extend(array.shape)
        raw = array.tobytes()
        if len(raw) >= 1024:
            padding = -self.offset % 64
            self.data.write(b"\0" * padding)
            self.offset += padding
            self.data.write(raw)
            tensor.data_location = TensorProto.EXTERNAL
            for key, value in (("location", self.location), ("offset", str(self.offset)), ("length", str(len(raw)))):
                entry = tensor.external_data.add()
                entry.key, entry.value = key, value
            self.offset += len(raw)
        else:
            tensor.raw_data = raw
        self.initializers.append(tensor)
        return tensor.name

    def op(self, kind, inputs, hint=None, outputs=1, domain=None, **attributes):
        names = [self.name(hint or kind) for _ in range(outputs)]
        node = helper.make_node(kind, inputs, names, **attributes)
        if domain:
            node.domain = domain
        self.nodes.append(node)
        return names[0] if outputs == 1 else names


class Encoder:
    def __init__(self, tensors, config, weights, accuracy_level, data_path):
        self.t = tensors
        self.g = Graph(data_path)
        self.weights = weights
        self.accuracy_level = accuracy_level
        self.xscaling = bool(config.get("encoder", {}).get("xscaling", True))

    def vector(self, name):
        return self.g.constant(self.t.floats(name).reshape(-1), name.rsplit(".", 2)[-2])

    def linear(self, x, module, bias=True):
        """x · Wᵀ (+ b) for a matrix `module`.weight, f32 or 8-bit blocks."""
        m = read_matrix(self.t, module + ".weight")
        rows, columns = m.values.shape
        g = self.g
        if self.weights == "q8" and m.codes is not None:
            blocks = columns // 32
            codes = (m.codes.astype(np.int16) + 128).astype(np.uint8).reshape(rows, blocks, 32)
            y = g.op(
                "MatMulNBits",
                [x, g.constant(codes, "q8"), g.constant(m.scales.reshape(-1), "scales")],
                domain="com.microsoft",
                K=columns,
                N=rows,
                bits=8,
                block_size=32,
                accuracy_level=self.accuracy_level,
            )
        else:
            y = g.op("MatMul", [x, g.constant(m.values.T, "w")])
        if bias and module + ".bias" in self.t:
            y = g.op("Add", [y, self.vector(module + ".bias")])
        return y

    def norm(self, x, module):
        return self.g.op(
            "LayerNormalization",
            [x, self.vector(module + ".weight"), self.vector(module + ".bias")],
            axis=-1,
            epsilon=1e-5,
        )

    def swish(self, x):
        return self.g.op("Mul", [x, self.g.op("Sigmoid", [x])])

    def i64(self, *values):
        return self.g.constant(np.array(values, np.int64), "shape")

    def subsampling(self, features, bins):
        g, p = self.g, "encoder.pre_encode."
        x = g.op("Reshape", [features, self.i64(1, 1, -1, bins)])
        conv0 = self.t.floats(p + "conv.0.weight")
        channels = conv0.shape[0]
        x = g.op("Conv", [x, g.constant(conv0), self.vector(p + "conv.0.bias")], strides=[2, 2], pads=[1, 1, 1, 1])
        x = g.op("Relu", [x])
        for depthwise, pointwise in ((2, 3), (5, 6)):
            x = g.op(
                "Conv",
                [
                    x,
                    g.constant(self.t.floats(f"{p}conv.{depthwise}.weight")),
                    self.vector(f"{p}conv.{depthwise}.bias"),
                ],
                strides=[2, 2],
                pads=[1, 1, 1, 1],
                group=channels,
            )
            w = read_matrix(self.t, f"{p}conv.{pointwise}.weight").values.reshape(channels, channels, 1, 1)
            x = g.op("Conv", [x, g.constant(w), self.vector(f"{p}conv.{pointwise}.bias")])
            x = g.op("Relu", [x])
        # 1 × C × T × F → T × (C · F), each frame's channels one after another.
        x = g.op("Transpose", [x], perm=[0, 2, 1, 3])
        x = g.op("Reshape", [x, self.i64(-1, read_matrix(self.t, p + "out.weight").values.shape[1])])
        return self.linear(x, p + "out")

    def positions(self, x, d):
        """Sinusoids of the positions T − 1 down to −(T − 1), 2T − 1 rows of d."""
        g = self.g
        t = g.op("Gather", [g.op("Shape", [x]), g.constant(np.array(0, np.int64))], axis=0)
        start = g.op("Sub", [t, g.constant(np.array(1, np.int64))])
        stop = g.op("Neg", [t])
        step = g.constant(np.array(-1, np.int64))
        position = g.op("Cast", [g.op("Range", [start, stop, step])], to=TensorProto.FLOAT)
        frequencies = np.exp(-np.arange(0, d, 2, dtype=np.float64) * math.log(10000.0) / d).astype(np.float32)
        angles = g.op("Mul", [g.op("Unsqueeze", [position, self.i64(1)]), g.constant(frequencies)])
        pair = g.op(
            "Concat",
            [
                g.op("Unsqueeze", [g.op("Sin", [angles]), self.i64(2)]),
                g.op("Unsqueeze", [g.op("Cos", [angles]), self.i64(2)]),
            ],
            axis=2,
        )
        return g.op("Reshape", [pair, self.i64(-1, d)]), t

    def attention(self, x, p, encoding, t, d, heads):
        g, dk = self.g, d // heads

        def split(y, perm):
            return g.op("Transpose", [g.op("Reshape", [y, self.i64(-1, heads, dk)])], perm=perm)

        q = split(self.linear(x, p + "linear_q"), [1, 0, 2])  # H × T × dk
        k = split(self.linear(x, p + "linear_k"), [1, 2, 0])  # H × dk × T
        v = split(self.linear(x, p + "linear_v"), [1, 0, 2])  # H × T × dk
        pos = split(self.linear(encoding, p + "linear_pos", bias=False), [1, 2, 0])  # H × dk × (2T − 1)
        bias_u = g.constant(self.t.floats(p + "pos_bias_u").reshape(heads, 1, dk))
        bias_v = g.constant(self.t.floats(p + "pos_bias_v").reshape(heads, 1, dk))
        content = g.op("MatMul", [g.op("Add", [q, bias_u]), k])
        positional = g.op("MatMul", [g.op("Add", [q, bias_v]), pos])
        # The relative shift: query i against key j takes position column T − 1 − i + j.
        i = g.op("Range", [g.constant(np.array(0, np.int64)), t, g.constant(np.array(1, np.int64))])
        last = g.op("Sub", [t, g.constant(np.array(1, np.int64))])
        row_start = g.op("Sub", [last, g.op("Unsqueeze", [i, self.i64(1)])])  # T − 1 − i, a column
        column = g.op("Add", [row_start, g.op("Unsqueeze", [i, self.i64(0)])])
        index = g.op("Expand", [g.op("Unsqueeze", [column, self.i64(0)]), g.op("Shape", [content])])
        shifted = g.op("GatherElements", [positional, index], axis=2)
        scores = g.op("Mul", [g.op("Add", [content, shifted]), g.constant(np.array(1.0 / math.sqrt(dk), np.float32))])
        mixed = g.op("MatMul", [g.op("Softmax", [scores], axis=-1), v])  # H × T × dk
        mixed = g.op("Reshape", [g.op("Transpose", [mixed], perm=[1, 0, 2]), self.i64(-1, d)])
        return self.linear(mixed, p + "linear_out")

    def convolution(self, x, p, d):
        g = self.g
        doubled = self.linear(x, p + "pointwise_conv1")
        value, gate = g.op("Split", [doubled, self.i64(d, d)], axis=1, outputs=2)
        gated = g.op("Mul", [value, g.op("Sigmoid", [gate])])
        taps = self.t.floats(p + "depthwise_conv.weight")  # d × 1 × K
        kernel = taps.shape[-1]
        tap_bias = np.zeros(d, np.float32)
        if p + "depthwise_conv.bias" in self.t:
            tap_bias = self.t.floats(p + "depthwise_conv.bias")
        gamma = self.t.floats(p + "batch_norm.weight")
        beta = self.t.floats(p + "batch_norm.bias")
        mean = self.t.floats(p + "batch_norm.running_mean")
        variance = self.t.floats(p + "batch_norm.running_var")
        scale = gamma / np.sqrt(variance + np.float32(1e-5))
        folded = (taps * scale[:, None, None]).astype(np.float32)
        shift = ((tap_bias - mean) * scale + beta).astype(np.float32)
        planes = g.op("Unsqueeze", [g.op("Transpose", [gated], perm=[1, 0]), self.i64(0)])  # 1 × d × T
        convolved = g.op(
            "Conv",
            [planes, g.constant(folded), g.constant(shift)],
            group=d,
            pads=[kernel // 2, kernel // 2],
        )
        frames = g.op("Transpose", [g.op("Squeeze", [convolved, self.i64(0)])], perm=[1, 0])
        return self.linear(self.swish(frames), p + "pointwise_conv2")

    def feed_forward(self, x, p):
        return self.linear(self.swish(self.linear(x, p + "linear1")), p + "linear2")

    def residual(self, x, y, scale=None):
        if scale is not None:
            y = self.g.op("Mul", [y, self.g.constant(np.array(scale, np.float32))])
        return self.g.op("Add", [x, y])

    def build(self):
        g = self.g
        d, flat = read_matrix(self.t, "encoder.pre_encode.out.weight").values.shape
        channels = self.t.floats("encoder.pre_encode.conv.0.weight").shape[0]
        if "preprocessor.featurizer.fb" not in self.t:
            raise SystemExit("preprocessor.featurizer.fb is missing: the mel bin count is unknown")
        mel_bins = self.t.floats("preprocessor.featurizer.fb").shape[-2]
        layers = 0
        while f"encoder.layers.{layers}.norm_out.weight" in self.t:
            layers += 1
        heads = self.t.floats("encoder.layers.0.self_attn.pos_bias_u").shape[0]

        features = helper.make_tensor_value_info("features", TensorProto.FLOAT, ["mel_frames", mel_bins])
        x = self.subsampling("features", mel_bins)
        if self.xscaling:
            x = g.op("Mul", [x, g.constant(np.array(math.sqrt(d), np.float32))])
        encoding, t = self.positions(x, d)
        for layer in range(layers):
            p = f"encoder.layers.{layer}."
            x = self.residual(x, self.feed_forward(self.norm(x, p + "norm_feed_forward1"), p + "feed_forward1."), 0.5)
            attention = self.attention(self.norm(x, p + "norm_self_att"), p + "self_attn.", encoding, t, d, heads)
            x = self.residual(x, attention)
            x = self.residual(x, self.convolution(self.norm(x, p + "norm_conv"), p + "conv.", d))
            x = self.residual(x, self.feed_forward(self.norm(x, p + "norm_feed_forward2"), p + "feed_forward2."), 0.5)
            x = self.norm(x, p + "norm_out")
        g.nodes.append(helper.make_node("Identity", [x], ["encoded"]))
        encoded = helper.make_tensor_value_info("encoded", TensorProto.FLOAT, ["frames", d])
        g.data.close()
        graph = helper.make_graph(g.nodes, "encoder", [features], [encoded], g.initializers)
        opsets = [helper.make_opsetid("", OPSET)]
        if self.weights == "q8":
            opsets.append(helper.make_opsetid("com.microsoft", 1))
        model = helper.make_model(graph, opset_imports=opsets, producer_name="velmora-bench")
        model.ir_version = 8
        sizes = dict(layers=layers, d_model=d, heads=heads, channels=channels, mel_bins=mel_bins, flat=flat)
        return model, sizes


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("folder", help="a runtime folder: config.json and model.safetensors")
    parser.add_argument("output", help="the graph to write (its weights go to OUTPUT.data beside it)")
    parser.add_argument("--weights", choices=("f32", "q8"), default="f32")
    parser.add_argument("--accuracy-level", type=int, default=0, choices=(0, 1, 2, 3, 4))
    args = parser.parse_args()
    with open(os.path.join(args.folder, "config.json")) as f:
        config = json.load(f)
    tensors = Safetensors(os.path.join(args.folder, "model.safetensors"))
    encoder = Encoder(tensors, config, args.weights, args.accuracy_level, args.output + ".data")
    model, sizes = encoder.build()
    with open(args.output, "wb") as f:
        f.write(model.SerializeToString())
    # By path, so that the side file is found beside the graph.
    onnx.checker.check_model(args.output)
    print(json.dumps(dict(sizes, weights=args.weights, nodes=len(model.graph.node))))


if __name__ == "__main__":
    sys.exit(main())
