#pragma once

#include <cstdint>

namespace velmora::compute {

// IEEE 754 binary16 to and from float: exact one way, rounded to nearest even the other.
float halfToFloat(uint16_t half);
uint16_t floatToHalf(float value);

} // namespace velmora::compute
