/*
 * Checks what is read about the machine in two ways. The live queries are held to loose bounds,
 * since their values differ from one machine to the next. The parsers of the meminfo and cpuinfo
 * texts take their input as an argument, so literal samples give exact results wherever the tests
 * run.
 */
#include "Platform/SystemInfo.h"

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;

namespace {

TEST(SystemInfo, readsTheMachineItRunsOn)
{
    EXPECT_GE(SystemInfo::logicalCPUCount(), 1);
    const std::optional<quint64> memory = SystemInfo::physicalMemoryBytes();
    // Stops the test here when there is no value, since the next line dereferences the optional.
    ASSERT_TRUE(memory);
    EXPECT_GT(*memory, quint64(64) << 20) << "no machine that runs the tests has under 64 MB";
    const double before = SystemInfo::uptimeSeconds();
    EXPECT_GT(before, 0);
    // Equality is allowed because both readings may fall within the same clock tick.
    EXPECT_GE(SystemInfo::uptimeSeconds(), before);
}

TEST(SystemInfo, memTotalIsReadInKilobytesAndRefusedWhenMalformed)
{
    struct Case
    {
        const char *name;
        QByteArray meminfo;
        std::optional<quint64> bytes;
    };
    // A missing unit counts as kB, but another unit is refused, not misread. The overflow case is
    // 2^64 - 1: it fits in 64 bits by itself, yet not once multiplied by 1024, and must give no
    // value instead of a wrapped one.
    const Case cases[] = {
        { "usual", "MemTotal:       16318412 kB\nMemFree:         1234 kB\n", quint64(16318412) * 1024 },
        { "not first", "MemFree: 1 kB\nMemTotal: 8 kB", quint64(8) * 1024 },
        { "no unit", "MemTotal: 8", quint64(8) * 1024 },
        { "other unit", "MemTotal: 8 MB", std::nullopt },
        { "missing", "MemFree: 1 kB", std::nullopt },
        { "not a number", "MemTotal: lots kB", std::nullopt },
        { "zero", "MemTotal: 0 kB", std::nullopt },
        { "overflow", "MemTotal: 18446744073709551615 kB", std::nullopt },
        { "empty", "", std::nullopt },
    };
    for (const Case &c : cases)
        EXPECT_EQ(SystemInfo::memTotalFromMeminfo(c.meminfo), c.bytes) << c.name;
}

TEST(SystemInfo, cpuBrandPrefersTheModelNameThenTheArmFields)
{
    struct Case
    {
        const char *name;
        QByteArray cpuinfo;
        QString brand;
    };
    // The first processor's model name wins, with its trailing spaces removed. Key case matters:
    // "Processor" carries a brand, while the "processor" lines hold just an index and give none.
    const Case cases[] = {
        { "x86",
            "processor\t: 0\nvendor_id\t: AuthenticAMD\nmodel name\t: AMD Ryzen 7 7840U  \nprocessor\t: 1\nmodel "
            "name\t: other\n",
            u"AMD Ryzen 7 7840U"_s },
        { "arm hardware", "processor\t: 0\nBogoMIPS\t: 48.00\nHardware\t: BCM2835\n", u"BCM2835"_s },
        { "old arm", "Processor\t: ARMv7 Processor rev 5 (v7l)\n", u"ARMv7 Processor rev 5 (v7l)"_s },
        { "model name wins", "Hardware\t: X\nmodel name\t: Y\n", u"Y"_s },
        { "empty value skipped", "model name\t:\nHardware\t: Z\n", u"Z"_s },
        { "nothing", "processor\t: 0\n", QString() },
    };
    for (const Case &c : cases)
        EXPECT_EQ(SystemInfo::cpuBrandFromCpuinfo(c.cpuinfo), c.brand) << c.name;
}

TEST(SystemInfo, cpuFlagsAreTheFirstProcessorsFlagsLine)
{
    // Repeated spaces between flags yield no empty entries, the second processor's line is
    // ignored, and the Arm "Features" line does not count as flags.
    const std::pair<QByteArray, QByteArrayList> cases[] = {
        { "processor\t: 0\nflags\t\t: fpu  avx2 fma \nprocessor\t: 1\nflags\t\t: other\n", { "fpu", "avx2", "fma" } },
        { "processor\t: 0\nFeatures\t: fp asimd\n", {} },
        { "flags\t\t:\n", {} },
        { "", {} },
    };
    for (const auto &[cpuinfo, flags] : cases)
        EXPECT_EQ(SystemInfo::cpuFlagsFromCpuinfo(cpuinfo), flags) << cpuinfo.constData();
}

} // namespace

} // namespace VELMORA_UNITY_ID
