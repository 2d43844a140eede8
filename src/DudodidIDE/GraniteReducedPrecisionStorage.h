#pragma once

#include <cstddef>
#include <cstdint>

namespace velmora {

// Emulated 8-bit storage of the encoder's hidden state between layers: the whole tensor is
// scaled by one factor, coded in 8 bits and decoded back to half precision. Values are kept as
// floats that hold half-precision numbers.
namespace GraniteReducedPrecisionStorage {

// E4M3 (bias 7, no infinities): saturates at 0x7E (448), rounds ties to even.
std::uint8_t encodeE4M3(float value);
float decodeE4M3(std::uint8_t code);

// In place, `count` values of any tensor.
void fp8RoundTrip(float *values, size_t count);
void int8RoundTrip(float *values, size_t count);
// Rounds each value to the nearest half-precision number (the fp16 activation store).
void roundToHalf(float *values, size_t count);

} // namespace GraniteReducedPrecisionStorage

} // namespace velmora
