/*
 * Checks the conversion of stored seconds to dates, counted from 1970 or from the reference date.
 * Numbers within the years 1 to 9999 become a date in milliseconds, and anything outside, infinite
 * or NaN gives no date.
 */
#include "Platform/Text/InternetDateTime.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace VELMORA_UNITY_ID {

using namespace velmora;

namespace {

TEST(StoredSeconds, onlyNumbersThatNameADateAStoredFormCanWriteBackBecomeDates)
{
    constexpr double infinity = std::numeric_limits<double>::infinity();
    // Fractions round to the nearest millisecond: 1.2345 s is 1234.5 ms and becomes 1235. The
    // limits are tested on both sides, the last accepted value next to the first refused one.
    const struct
    {
        double seconds;
        std::optional<qint64> milliseconds; // since 1970
    } cases[] = {
        { 0, 0 },
        { 1.2345, 1235 },
        { -62'135'596'800, -62'135'596'800'000 }, // 0001-01-01
        { 253'402'300'799.999, 253'402'300'799'999 }, // the last millisecond of 9999
        { 253'402'300'800, std::nullopt }, // 10000-01-01
        { -62'135'596'801, std::nullopt },
        { 1e300, std::nullopt },
        { -1e300, std::nullopt },
        { infinity, std::nullopt },
        { std::nan(""), std::nullopt },
    };
    for (const auto &entry : cases) {
        SCOPED_TRACE(entry.seconds);
        const std::optional<QDateTime> date = text::dateFromUnixSeconds(entry.seconds);
        // Fatal on a mismatch, so that a date below implies an expected value to dereference.
        ASSERT_EQ(date.has_value(), entry.milliseconds.has_value());
        if (date)
            EXPECT_EQ(date->toMSecsSinceEpoch(), *entry.milliseconds);
    }
    // Reference second 0 is 2001-01-01, which is 978307200 s after 1970.
    EXPECT_EQ(text::dateFromReferenceSeconds(0)->toMSecsSinceEpoch(), 978'307'200'000);
    EXPECT_EQ(text::dateFromReferenceSeconds(1e300), std::nullopt);
    // Lands on 10000-01-01 once the offset is added, so the limit applies to the shifted date and
    // not to the number passed in.
    EXPECT_EQ(text::dateFromReferenceSeconds(253'402'300'800.0 - 978'307'200), std::nullopt);
}

} // namespace

} // namespace VELMORA_UNITY_ID
