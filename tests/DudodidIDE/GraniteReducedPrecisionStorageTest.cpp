#include "DudodidIDE/GraniteReducedPrecisionStorage.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <vector>

namespace velmora {
namespace {

namespace storage = GraniteReducedPrecisionStorage;

TEST(GraniteReducedPrecisionTest, E4M3CodesRoundTripAndRoundToEven)
{
    // Every code used (negative zero included) decodes to a value that encodes back to it.
    for (int code = 0; code <= 0x7E; ++code) {
        for (const int sign : { 0, 0x80 }) {
            const std::uint8_t value = std::uint8_t(code | sign);
            EXPECT_EQ(storage::encodeE4M3(storage::decodeE4M3(value)), value) << code << " " << sign;
        }
    }
    EXPECT_EQ(storage::decodeE4M3(0x7E), 448.0f);
    EXPECT_EQ(storage::encodeE4M3(448.0f), 0x7E);
    EXPECT_EQ(storage::encodeE4M3(449.0f), 0x7E);
    EXPECT_EQ(storage::encodeE4M3(1e30f), 0x7E);
    EXPECT_EQ(storage::encodeE4M3(-1e30f), 0xFE);
    // Just below 448 rounds to it as an ordinary normal number.
    EXPECT_EQ(storage::encodeE4M3(447.0f), 0x7E);
    EXPECT_EQ(storage::encodeE4M3(0.5f), 0x30);
    EXPECT_EQ(storage::decodeE4M3(0x30), 0.5f);
    EXPECT_EQ(storage::encodeE4M3(1.0625f), storage::encodeE4M3(1.0f)); // tie to the even mantissa
    EXPECT_EQ(storage::encodeE4M3(1.1875f), storage::encodeE4M3(1.25f)); // tie to the even mantissa
    // Subnormals step by 2^-9; at most 2^-10 is zero (a tie to the even code 0).
    EXPECT_EQ(storage::encodeE4M3(std::ldexp(1.0f, -9)), 1);
    EXPECT_EQ(storage::encodeE4M3(std::ldexp(3.0f, -9)), 3);
    EXPECT_EQ(storage::encodeE4M3(std::ldexp(1.0f, -10)), 0);
    EXPECT_EQ(storage::encodeE4M3(std::ldexp(3.0f, -10)), 2);
    EXPECT_EQ(storage::decodeE4M3(3), std::ldexp(3.0f, -9));
    EXPECT_EQ(storage::encodeE4M3(-0.5f), 0xB0);
}

TEST(GraniteReducedPrecisionTest, RoundTripsKeepOneScalePerTensor)
{
    for (const auto roundTrip : { &storage::fp8RoundTrip, &storage::int8RoundTrip }) {
        std::vector<float> zeros(10, 0.0f);
        roundTrip(zeros.data(), zeros.size());
        EXPECT_EQ(zeros, std::vector<float>(10, 0.0f));
        // So faint that the scale is no half-precision number: zeros, never NaN.
        std::vector<float> faint { 1e-6f, -2e-6f };
        roundTrip(faint.data(), faint.size());
        EXPECT_EQ(faint, std::vector<float>(2, 0.0f));
    }
    std::vector<float> values { 3.0f, -1.5f, 0.001f, 0.75f };
    std::vector<float> fp8 = values;
    storage::fp8RoundTrip(fp8.data(), fp8.size());
    const float fp8Scale = float(_Float16(3.0f / 448.0f));
    EXPECT_EQ(fp8[0], float(_Float16(448.0f * fp8Scale)));
    EXPECT_NEAR(fp8[1], -1.5f, 1.5f / 16);
    std::vector<float> int8 = values;
    storage::int8RoundTrip(int8.data(), int8.size());
    const float int8Scale = float(_Float16(3.0f / 127.0f));
    EXPECT_EQ(int8[0], float(_Float16(127.0f * int8Scale)));
    EXPECT_EQ(int8[2], 0.0f);
    // Every result is a half-precision number.
    for (const float value : fp8)
        EXPECT_EQ(value, float(_Float16(value)));

    // INT8 rounds halves to even: 2.5 and 3.5 scale units become 2 and 4.
    const float unit = float(_Float16(127.0f / 127.0f));
    std::vector<float> ties { 127.0f * unit, 2.5f * unit, 3.5f * unit, -2.5f * unit };
    storage::int8RoundTrip(ties.data(), ties.size());
    EXPECT_EQ(ties[1], 2.0f);
    EXPECT_EQ(ties[2], 4.0f);
    EXPECT_EQ(ties[3], -2.0f);
}

} // namespace
} // namespace velmora
