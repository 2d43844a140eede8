#pragma once

#include <QByteArrayList>
#include <QList>
#include <QString>

#include <optional>
#include <utility>

namespace velmora {

// What the on-device model choice knows about the machine.
namespace Hardware {

// The tier of an Apple M chip, as its brand name tells it.
enum class AppleChipTier { plain, pro, max, ultra };

// The widest vector instructions the on-device runtime's kernels run on a machine.
enum class VectorUnits { none, avx2, avx512 };

// A machine as the model choice sees it, in place of the measured one.
struct Profile
{
    bool isAppleSilicon = false;
    double memoryGB = 0;

    friend bool operator==(const Profile &, const Profile &) = default;

    // The named profiles of the test harness, in order: "apple-8gb", "apple-16gb", "intel-8gb",
    // "intel-16gb".
    static const QList<std::pair<QString, Profile>> &harness();
};

// The environment variable that names a harness profile.
QString overrideVariable(); // "BRINDOVE_HARDWARE_PROFILE"
// The harness profile a variable value names (looked up lower-cased); none for anything else.
std::optional<Profile> overrideFor(const std::optional<QString> &value);
// The profile named by BRINDOVE_HARDWARE_PROFILE, read once per process.
std::optional<Profile> override();

// The machine's CPU brand text (SystemInfo::cpuBrandString); empty when there is none.
QString cpuBrandString();
// For a brand containing "apple m" (any case): ultra, max or pro by the first of those words it
// contains, else plain; none for any other brand.
std::optional<AppleChipTier> appleChipTier(const QString &brand);
// From the flags /proc/cpuinfo lists (SystemInfo::cpuFlags): avx2 when "avx2", "fma" and "f16c"
// are all there, as the kernels need; avx512 when "avx512f" is there too; none otherwise.
VectorUnits vectorUnits(const QByteArrayList &cpuFlags);

} // namespace Hardware

} // namespace velmora
