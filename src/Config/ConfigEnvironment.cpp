/*
 * Supplies the build-time values, the machine's profile and the process environment that the
 * settings code reads through Environment. The compiled values live in one static object, and
 * Environment::current() copies them on its first call, so later changes to that object do not
 * reach it. Machine facts are measured once, mapped to a HardwareProfile and kept. The account
 * session and environment variables are instead looked up again at each call of their function.
 */
#include "ConfigEnvironment.h"

#include "BuildSettings.h"
#include "ConfigCredentials.h"
#include "Platform/SystemInfo.h"
#include "Platform/Text/UnicodeText.h"

#include <atomic>

using namespace Qt::StringLiterals;

namespace velmora::Config {

namespace {

// The logical CPU counts at which a Linux machine takes each tier (see HardwareProfile).
constexpr int capableCPUCount = 8;
constexpr int proCPUCount = 12;
constexpr int maxCPUCount = 16;
constexpr int ultraCPUCount = 32;

// Tests run from the highest threshold down, so the first match is the highest tier reached: 24
// CPUs fail 32, pass 16 and give max.
std::optional<Hardware::AppleChipTier> tierByCPUCount(int count)
{
    if (count >= ultraCPUCount)
        return Hardware::AppleChipTier::ultra;
    if (count >= maxCPUCount)
        return Hardware::AppleChipTier::max;
    if (count >= proCPUCount)
        return Hardware::AppleChipTier::pro;
    if (count >= capableCPUCount)
        return Hardware::AppleChipTier::plain;
    return std::nullopt;
}

} // namespace

namespace {

// The one writable copy of the build values; others get it as const through compiled(). It is
// built on first use, so it does not depend on the order of static initialization.
BuildValues &compiledBuildValues()
{
    // The values are matched to the fields of BuildValues by position. Nearly all are QString, so
    // two swapped lines would still compile and mix up settings: keep the order of the struct.
    static BuildValues values {
        QString::fromUtf8(BuildSettings::backendURL),
        QString::fromUtf8(BuildSettings::llmGateway),
        QString::fromUtf8(BuildSettings::googleClientID),
        QString::fromUtf8(BuildSettings::googleClientSecret),
        QString::fromUtf8(BuildSettings::googleSignInClientID),
        QString::fromUtf8(BuildSettings::googleSignInClientSecret),
        QString::fromUtf8(BuildSettings::microsoftClientID),
        QString::fromUtf8(BuildSettings::microsoftTenant),
        QString::fromUtf8(BuildSettings::defaultTranscriptionEngine),
        QString::fromUtf8(BuildSettings::defaultLocalModel),
        QString::fromUtf8(BuildSettings::defaultTranscriptionLanguage),
        QString::fromUtf8(BuildSettings::liveChunkSeconds),
        QString::fromUtf8(BuildSettings::councilPanel),
        MCPProviderClientValues {
            QString::fromUtf8(BuildSettings::hubspotClientID),
            QString::fromUtf8(BuildSettings::hubspotClientSecret),
            QString::fromUtf8(BuildSettings::affinityClientID),
            QString::fromUtf8(BuildSettings::affinityClientSecret),
            QString::fromUtf8(BuildSettings::zoomClientID),
            QString::fromUtf8(BuildSettings::zoomClientSecret),
            QString::fromUtf8(BuildSettings::gmailClientID),
            QString::fromUtf8(BuildSettings::gmailClientSecret),
            QString::fromUtf8(BuildSettings::googleAnalyticsClientID),
            QString::fromUtf8(BuildSettings::googleAnalyticsClientSecret),
            QString::fromUtf8(BuildSettings::slackClientID),
        },
    };
    return values;
}

} // namespace

const BuildValues &BuildValues::compiled()
{
    return compiledBuildValues();
}

// The address still passes through normalizedBackendURL(), so a test server on plain http must be
// on a loopback address.
void BuildValues::standInBackendForTests(const QString &backendURL)
{
    compiledBuildValues().backendURL = backendURL;
}

namespace {

std::atomic<int> measurements { 0 };

} // namespace

SystemFacts SystemFacts::measured()
{
    // Relaxed order is enough: the counter guards no other data.
    measurements.fetch_add(1, std::memory_order_relaxed);
    return { SystemInfo::logicalCPUCount(), SystemInfo::physicalMemoryBytes(), Hardware::cpuBrandString(),
        Hardware::vectorUnits(SystemInfo::cpuFlags()) };
}

// "Apple M2 Pro" matches at 0, the digit run spans 7 to 8, and "2" gives 2.
std::optional<int> appleChipGeneration(const QString &brand)
{
    const QString lower = text::lowercased(brand);
    const qsizetype start = lower.indexOf(u"apple m"_s);
    if (start < 0)
        return std::nullopt;
    // 7 is the length of "apple m".
    qsizetype end = start + 7;
    while (end < lower.size() && lower.at(end) >= u'0' && lower.at(end) <= u'9')
        ++end;
    bool ok = false;
    // No digits, or a number too large for int, leaves ok false and so gives none.
    const int generation = lower.mid(start + 7, end - start - 7).toInt(&ok);
    return ok ? std::optional<int>(generation) : std::nullopt;
}

// The override replaces only the flag and the memory. Tier, generation, CPU count and vector units
// still come from the facts, so an overridden profile can mix both sources.
HardwareProfile hardwareProfile(const SystemFacts &facts, const std::optional<Hardware::Profile> &override)
{
    HardwareProfile profile;
    if (override) {
        profile.isAppleSilicon = override->isAppleSilicon;
        profile.memoryGB = override->memoryGB;
    } else {
        profile.isAppleSilicon = facts.logicalCPUCount >= capableCPUCount;
        // Dividing as double keeps fractions: 17179869184 bytes give 16, and half of that plus
        // 2^29 gives 8.5.
        profile.memoryGB = facts.physicalMemoryBytes ? double(*facts.physicalMemoryBytes) / double(1ULL << 30) : 0;
    }
    profile.chipTier = Hardware::appleChipTier(facts.cpuBrand);
    // The CPU count decides only when the brand names no tier.
    if (!profile.chipTier)
        profile.chipTier = tierByCPUCount(facts.logicalCPUCount);
    profile.chipGeneration = appleChipGeneration(facts.cpuBrand);
    profile.logicalCPUCount = facts.logicalCPUCount;
    profile.vectorUnits = facts.vectorUnits;
    return profile;
}

int SystemFacts::measurementCount()
{
    return measurements.load(std::memory_order_relaxed);
}

// Initialization of the static is thread-safe, so concurrent first calls measure once. The
// override is read at that moment too; changing it later has no effect here.
HardwareProfile hardwareProfile()
{
    // Measuring reads /proc; what it finds does not change while the app runs.
    static const HardwareProfile profile = hardwareProfile(SystemFacts::measured(), Hardware::override());
    return profile;
}

const Environment &Environment::current()
{
    static const Environment environment {
        BuildValues::compiled(),
        [] { return kestromSessionSnapshot().session; },
        [] { return hardwareProfile(); },
        [](const QString &name) -> std::optional<QString> {
            // Keeps the bytes alive for both calls below, which take a plain pointer.
            const QByteArray variable = name.toLocal8Bit();
            // A variable set to an empty value is returned as an empty text, distinct from one
            // that is unset.
            if (!qEnvironmentVariableIsSet(variable.constData()))
                return std::nullopt;
            return qEnvironmentVariable(variable.constData());
        },
    };
    return environment;
}

} // namespace velmora::Config
