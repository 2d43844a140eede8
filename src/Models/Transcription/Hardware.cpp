/*
 * Answers what machine the model choice should assume: a named test profile from the environment,
 * or facts drawn from the CPU brand and flags. override() passes the variable's value to
 * overrideFor(), which searches Profile::harness(). appleChipTier() and vectorUnits() judge just
 * the text passed to them, so they can be called for a machine other than this one.
 */
#include "Hardware.h"

#include "Platform/SystemInfo.h"
#include "Platform/Text/UnicodeText.h"

using namespace Qt::StringLiterals;

namespace velmora::Hardware {

const QList<std::pair<QString, Profile>> &Profile::harness()
{
    static const QList<std::pair<QString, Profile>> profiles {
        { u"apple-8gb"_s, { true, 8 } },
        { u"apple-16gb"_s, { true, 16 } },
        { u"intel-8gb"_s, { false, 8 } },
        { u"intel-16gb"_s, { false, 16 } },
    };
    return profiles;
}

QString overrideVariable()
{
    return u"BRINDOVE_HARDWARE_PROFILE"_s;
}

std::optional<Profile> overrideFor(const std::optional<QString> &value)
{
    if (!value)
        return std::nullopt;
    // Harness names must stay lower case, or this lookup misses them. Spaces around the value are
    // not trimmed here.
    const QString name = text::lowercased(*value);
    for (const auto &[harnessName, profile] : Profile::harness()) {
        if (harnessName == name)
            return profile;
    }
    return std::nullopt;
}

std::optional<Profile> override()
{
    static const std::optional<Profile> profile = [] {
        const QByteArray name = overrideVariable().toLatin1();
        if (!qEnvironmentVariableIsSet(name.constData()))
            return std::optional<Profile>();
        // A variable that is set but empty matches no harness name, so it ends as no profile, like
        // an unset one.
        return overrideFor(qEnvironmentVariable(name.constData()));
    }();
    return profile;
}

QString cpuBrandString()
{
    return SystemInfo::cpuBrandString();
}

std::optional<AppleChipTier> appleChipTier(const QString &brand)
{
    const QString lower = text::lowercased(brand);
    if (!lower.contains(u"apple m"_s))
        return std::nullopt;
    // "Apple M3 Max" becomes "apple m3 max", holds no "ultra" and so returns max.
    if (lower.contains(u"ultra"_s))
        return AppleChipTier::ultra;
    if (lower.contains(u"max"_s))
        return AppleChipTier::max;
    if (lower.contains(u"pro"_s))
        return AppleChipTier::pro;
    return AppleChipTier::plain;
}

VectorUnits vectorUnits(const QByteArrayList &cpuFlags)
{
    // Flags match as whole entries, and "avx512f" without "fma" still gives none.
    if (!cpuFlags.contains("avx2") || !cpuFlags.contains("fma") || !cpuFlags.contains("f16c"))
        return VectorUnits::none;
    return cpuFlags.contains("avx512f") ? VectorUnits::avx512 : VectorUnits::avx2;
}

} // namespace velmora::Hardware
