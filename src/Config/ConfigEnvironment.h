#pragma once

#include "Models/KestromSession.h"
#include "Models/MCP/MCPCatalog.h"
#include "Models/Transcription/Hardware.h"

#include <QString>

#include <functional>
#include <optional>

namespace velmora {

namespace Config {

// The build-time settings as compiled into this build (BuildSettings.h), untrimmed: every reader
// trims white space and line breaks first.
struct BuildValues
{
    QString backendURL;
    QString llmGateway;
    QString googleClientID;
    QString googleClientSecret;
    QString googleSignInClientID;
    QString googleSignInClientSecret;
    QString microsoftClientID;
    QString microsoftTenant;
    QString defaultTranscriptionEngine;
    QString defaultLocalModel;
    QString defaultTranscriptionLanguage;
    QString liveChunkSeconds;
    QString councilPanel;
    // Never logged, shown or written to settings.
    MCPProviderClientValues mcpProviderClients;

    static const BuildValues &compiled();
    // Test programs of the managed route give their own backend address in place of the build's
    // (which has none by default). Only before anything reads the build values: Environment::
    // current() keeps the first values it sees, and no other thread may be running.
    static void standInBackendForTests(const QString &backendURL);
};

// The machine as the on-device model choice and the engine default see it.
//
// The fields keep the names the on-device model's hardware mapping reads (Apple silicon or not,
// the chip's tier); on Linux each is derived from what the machine tells:
//   isAppleSilicon  the machine can run the larger on-device models: 8 or more logical CPUs
//                   (the override profile's flag when BRINDOVE_HARDWARE_PROFILE names one);
//   memoryGB        physical memory / 2^30 (the override's memory when set);
//   chipTier        from a brand naming an Apple M chip (Hardware::appleChipTier), else from
//                   the logical CPU count: under 8 none, 8-11 plain, 12-15 pro, 16-31 max,
//                   32 or more ultra; always from the real machine;
//   chipGeneration  the digits after "apple m" in the brand; none elsewhere.
// Beside them, what the on-device runtime decodes with, always from the real machine: the logical
// CPUs and the vector units. LocalWhisperModel::recommendedDefault(const HardwareProfile &) reads
// all of it.
struct HardwareProfile
{
    bool isAppleSilicon = false;
    double memoryGB = 0;
    std::optional<Hardware::AppleChipTier> chipTier;
    std::optional<int> chipGeneration;
    // 0: not known (a profile not measured from a machine).
    int logicalCPUCount = 0;
    Hardware::VectorUnits vectorUnits = Hardware::VectorUnits::none;

    friend bool operator==(const HardwareProfile &, const HardwareProfile &) = default;
};

// What the machine reports, apart so that the mapping above can be tested.
struct SystemFacts
{
    int logicalCPUCount = 1;
    std::optional<quint64> physicalMemoryBytes;
    QString cpuBrand;
    Hardware::VectorUnits vectorUnits = Hardware::VectorUnits::none;

    static SystemFacts measured();
    // How many times this process has measured (each time reads /proc), for tests that show a
    // fact is not read again.
    static int measurementCount();
};

// The mapping above. A memory figure that cannot be read counts as 0 GB.
HardwareProfile hardwareProfile(const SystemFacts &facts, const std::optional<Hardware::Profile> &override);
// The running machine with Hardware::override(), measured once, at the first call.
HardwareProfile hardwareProfile();
// The digits after the first "apple m" of the brand (lower-cased); none without them.
std::optional<int> appleChipGeneration(const QString &brand);

// Everything apart from the settings that the settings and the choices derived from them read:
// the build-time values, the account session held in the credential cache, the machine and the
// process environment. current() is the real one; tests build their own.
struct Environment
{
    BuildValues build;
    // The session held in the credential memory cache, read under its lock.
    std::function<std::optional<KestromSession>()> accountSession;
    std::function<HardwareProfile()> hardware;
    // A process environment variable; none when unset.
    std::function<std::optional<QString>(const QString &name)> variable;

    static const Environment &current();
};

} // namespace Config

} // namespace velmora
