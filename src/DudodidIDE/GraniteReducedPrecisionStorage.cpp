#include "DudodidIDE/GraniteReducedPrecisionStorage.h"

#include "Platform/Compute/ComputeKernels.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace velmora {

namespace {

using Half = _Float16;

float half(float value)
{
    return float(Half(value));
}

// The largest magnitude of the tensor as stored in half precision, in float arithmetic.
float halfMaximum(float *values, size_t count)
{
    float maximum = 0;
    for (size_t index = 0; index < count; ++index) {
        values[index] = half(values[index]);
        maximum = std::max(maximum, std::abs(values[index]));
    }
    return maximum;
}

// A scale below half precision's smallest step would divide by zero: the tensor is too faint
// for the store and reads back as zeros.
void clear(float *values, size_t count)
{
    std::fill_n(values, count, 0.0f);
}

} // namespace

std::uint8_t GraniteReducedPrecisionStorage::encodeE4M3(float value)
{
    std::uint32_t bits = std::bit_cast<std::uint32_t>(value);
    const std::uint8_t sign = std::uint8_t((bits >> 24) & 0x80);
    bits &= 0x7FFFFFFF;
    std::uint8_t code;
    if (bits >= 543u << 21) { // 448.0, the largest E4M3 value; above it saturates
        code = 0x7E;
    } else if (bits < 121u << 23) { // below 2^-6: subnormal codes in steps of 2^-9, ties to even
        const float sum = std::bit_cast<float>(bits) + std::bit_cast<float>(141u << 23);
        code = std::uint8_t(std::bit_cast<std::uint32_t>(sum) - (141u << 23));
    } else {
        const std::uint32_t odd = (bits >> 20) & 1;
        bits += std::uint32_t(std::int32_t(7 - 127) * (1 << 23)) + 0x7FFFF + odd;
        code = std::uint8_t(bits >> 20);
    }
    return code | sign;
}

float GraniteReducedPrecisionStorage::decodeE4M3(std::uint8_t code)
{
    const Half magnitude = std::bit_cast<Half>(std::uint16_t((code & 127) << 7)) * Half(256.0f);
    return float((code & 0x80) ? -magnitude : magnitude);
}

void GraniteReducedPrecisionStorage::fp8RoundTrip(float *values, size_t count)
{
    const float scale = half(std::max(halfMaximum(values, count) / 448.0f, 1e-8f));
    if (scale == 0.0f)
        return clear(values, count);
    for (size_t index = 0; index < count; ++index) {
        const std::uint8_t code = encodeE4M3(half(values[index] / scale));
        values[index] = half(decodeE4M3(code) * scale);
    }
}

void GraniteReducedPrecisionStorage::int8RoundTrip(float *values, size_t count)
{
    const float scale = half(std::max(halfMaximum(values, count) / 127.0f, 1e-8f));
    if (scale == 0.0f)
        return clear(values, count);
    for (size_t index = 0; index < count; ++index) {
        // Half to even, as the array library's round does.
        const float code = std::clamp(std::nearbyint(half(values[index] / scale)), -127.0f, 127.0f);
        values[index] = half(code * scale);
    }
}

void GraniteReducedPrecisionStorage::roundToHalf(float *values, size_t count)
{
    compute::kernels::roundToHalves(values, count);
}

} // namespace velmora
