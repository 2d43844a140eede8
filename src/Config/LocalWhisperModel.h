#pragma once

#include "Models/Transcription/Hardware.h"

#include <QList>
#include <QString>

#include <optional>

namespace velmora {

class WhisperRuntime;

namespace Config {
struct HardwareProfile;
}

// How the saved on-device model was chosen.
struct LocalWhisperModelProvenance
{
    enum Value {
        automatic, // by the app, from the hardware
        user, // by the user
        adaptive, // by the adaptive engine
        legacyUnknown, // saved by an earlier version that kept no provenance
    };
    Value value;
    constexpr LocalWhisperModelProvenance(Value v)
        : value(v)
    { }

    QString rawValue() const; // "automatic", "user", "adaptive", "legacyUnknown"
    static std::optional<LocalWhisperModelProvenance> fromRawValue(const QString &raw);
    static QList<LocalWhisperModelProvenance> allCases();
    friend bool operator==(LocalWhisperModelProvenance, LocalWhisperModelProvenance) = default;
};

// One selectable on-device Whisper model.
struct LocalWhisperModel
{
    QString id;
    QString title;
    QString caption;
    // About how much the download weighs ("~290 MB").
    QString approxDownload;

    friend bool operator==(const LocalWhisperModel &, const LocalWhisperModel &) = default;

    // "base" (Basic), "small" (Better), "large-v3-v20240930" (Best), in this order.
    static const QList<LocalWhisperModel> &options();
    static QString baseID(); // "base"
    static QString smallID(); // "small"
    static QString largeID(); // "large-v3-v20240930"
    // The earlier id "large-v3" reads as largeID(); every other id is itself.
    static QString canonicalID(const QString &id);
    // Whether `id` (exactly) is one of the three options.
    static bool isOption(const QString &id);

    // The model for a machine: base off Apple silicon; small under 16 GB; large on a Max or Ultra,
    // or a Pro of generation 3 or later; small otherwise.
    static QString recommendedDefault(bool isAppleSilicon, double memoryGB,
        std::optional<Hardware::AppleChipTier> chipTier, std::optional<int> chipGeneration);
    // The heaviest model the on-device runtime decodes live with room to spare on a machine with
    // these logical CPUs and vector units, at its default threads (half the CPUs, 1 to 8): both
    // tracks of a call, talking throughout, in under half the call's length.
    static QString liveCapable(int logicalCPUCount, Hardware::VectorUnits units);
    // The worker threads the on-device runtime decodes with on a machine with these logical CPUs:
    // half of them, at least one and at most eight (GgmlWhisperRuntime::defaultThreads).
    static int decodingThreads(int logicalCPUCount);

    // How a choice fares on a machine against what it needs to do what its caption says: the
    // logical CPUs (Better's caption: 14; Best: 16, as the hardware mapping gives it) and the
    // memory (Best: 16 GB, the mapping's too) it needs, none where nothing is stated, whether this
    // machine falls short of each (not where the machine's figure is unknown), the threads it
    // decodes on here, and how its live decoding keeps up with both tracks of a call there.
    struct MachineFit
    {
        // Both tracks decode in under half the call's length, within it, or slower than it runs.
        enum class Pace { comfortable, tight, behind };
        int neededCPUs = 0;
        int neededMemoryGB = 0;
        bool shortOfCPUs = false;
        bool shortOfMemory = false;
        int threads = 1;
        Pace pace = Pace::comfortable;

        bool fallsShort() const { return shortOfCPUs || shortOfMemory; }
        friend bool operator==(const MachineFit &, const MachineFit &) = default;
    };
    static MachineFit fit(const QString &id, const Config::HardwareProfile &machine);

    // The model for a machine as the settings see it: the rule above on its flags, or liveCapable
    // for its CPUs when that is lighter; the rule alone when its CPUs aren't known.
    static QString recommendedDefault(const Config::HardwareProfile &machine);
    // The recommendation, for an automatic "base" (or what reads as it) saved before the migration
    // completed, when the recommendation is not "base"; otherwise none.
    static std::optional<QString> legacyAutomaticDefaultReplacement(const QString &saved,
        LocalWhisperModelProvenance provenance, bool migrationCompleted, const QString &recommended);

    // Whether a model's text may be quoted verbatim: "small" or "large-v3-v20240930" after
    // trimming and lower-casing; not "base", the old "large-v3" or anything else.
    static bool supportsVerbatimQuoting(const QString &modelID);

    // The user's Documents folder; none when the system names none.
    static std::optional<QString> defaultDocumentsDirectory();
    // Where the runtime keeps downloaded models: <documents>/huggingface/models.
    static QString modelsDirectory(const QString &documentsDirectory);
    // Whether the model is installed and verified in its folder under the models directory, as
    // the runtime answers it without hashing (WhisperRuntime::isModelInstalled). False without a
    // Documents folder or for a model the runtime cannot run.
    static bool isDownloaded(const QString &id, const WhisperRuntime &runtime,
        const std::optional<QString> &documentsDirectory = defaultDocumentsDirectory());

    // The catalogue's download size of `selected`, or of the recommendation for this machine
    // (the given flag with the rest of the measured hardware profile) when none is selected;
    // "~290 MB" for an id outside the catalogue.
    static QString approxDownloadForThisMac(const std::optional<QString> &selected, bool isAppleSilicon);
    static QString approxDownloadForThisMac(const std::optional<QString> &selected, bool isAppleSilicon,
        double memoryGB, std::optional<Hardware::AppleChipTier> chipTier, std::optional<int> chipGeneration);
    // The option with this id ("large-v3" read as the large model); none outside the catalogue.
    static std::optional<LocalWhisperModel> option(const QString &id);
    // The option's title; the id itself outside the catalogue.
    static QString titleOf(const QString &id);
};

} // namespace velmora
