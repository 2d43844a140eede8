#!/usr/bin/env python3
# An encoder graph written by export-encoder.py as ONNX Runtime's dynamic int8 graph: its matrix
# products become MatMulInteger over int8 weights with one scale per output channel, on 7-bit
# weights (reduce_range, which ONNX Runtime's AVX2 kernels need against 16-bit saturation), the
# activations quantised per tensor as each product runs. The convolutions stay f32: as ConvInteger
# the depthwise ones made the whole graph slower than its f32 form.
#
#   quantize-encoder.py IN.onnx OUT.onnx
import sys

from onnxruntime.quantization import QuantType, quantize_dynamic


def main():
    if len(sys.argv) != 3:
        raise SystemExit("usage: quantize-encoder.py IN.onnx OUT.onnx")
    quantize_dynamic(sys.argv[1], sys.argv[2], per_channel=True, reduce_range=True, weight_type=QuantType.QInt8,
                     op_types_to_quantize=["MatMul"], use_external_data_format=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
