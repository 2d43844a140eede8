/*
 * Compares the percentage label of a reading text scale with fixed strings, for scales inside and
 * outside the range 0.85 to 1.6.
 */
#include "Models/DesignSystem/ReadingTextScale.h"

#include <gtest/gtest.h>

#include <limits>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;

TEST(ReadingTextScale, labelsTheScaleAsARoundedClampedPercentage)
{
    // Positive finite values are clamped, so even the smallest double gives 85%, whereas zero,
    // negatives, infinity and NaN fall back to 100%. 1.125 is 112.5% and rounds up.
    const std::pair<double, QString> cases[] = {
        { 0.85, u"85%"_s },
        { 1.0, u"100%"_s },
        { 1.15, u"115%"_s },
        { 1.3, u"130%"_s },
        { 1.45, u"145%"_s },
        { 1.6, u"160%"_s },
        { 1.125, u"113%"_s },
        { 0.5, u"85%"_s },
        { std::numeric_limits<double>::denorm_min(), u"85%"_s },
        { 2.0, u"160%"_s },
        { 0, u"100%"_s },
        { -1, u"100%"_s },
        { std::numeric_limits<double>::infinity(), u"100%"_s },
        { std::numeric_limits<double>::quiet_NaN(), u"100%"_s },
    };
    for (const auto &[scale, label] : cases)
        EXPECT_EQ(ReadingTextScale::label(scale), label) << scale;
}

} // namespace VELMORA_UNITY_ID
