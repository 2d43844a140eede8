/*
 * Describes the three local Whisper models and works out which one suits a computer. Two
 * judgements meet here: one from the chip and memory, the other from measured decoding times at
 * the thread count the CPU allows, and the machine-based recommendation takes the lighter of the
 * two. The order of options(), lightest first, is what makes "lighter" comparable. The remaining
 * functions turn ids into titles, download sizes and folders, mostly after mapping an older id to
 * the current one.
 */
#include "LocalWhisperModel.h"

#include "ConfigEnvironment.h"
#include "Platform/PlatformWording.h"
#include "Platform/Text/UnicodeText.h"
#include "Platform/WhisperRuntime.h"

#include <QDir>
#include <QStandardPaths>

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace velmora {

QString LocalWhisperModelProvenance::rawValue() const
{
    switch (value) {
    case automatic:
        return u"automatic"_s;
    case user:
        return u"user"_s;
    case adaptive:
        return u"adaptive"_s;
    case legacyUnknown:
        return u"legacyUnknown"_s;
    }
    return {};
}

// An exact, case-sensitive match; unknown text gives none, not legacyUnknown, so the caller
// decides what that means.
std::optional<LocalWhisperModelProvenance> LocalWhisperModelProvenance::fromRawValue(const QString &raw)
{
    for (const LocalWhisperModelProvenance provenance : allCases()) {
        if (provenance.rawValue() == raw)
            return provenance;
    }
    return std::nullopt;
}

QList<LocalWhisperModelProvenance> LocalWhisperModelProvenance::allCases()
{
    return { automatic, user, adaptive, legacyUnknown };
}

const QList<LocalWhisperModel> &LocalWhisperModel::options()
{
    // Must stay ordered from lightest to heaviest, because recommendedDefault() compares models by
    // their position here. The texts are put together once, at the first call.
    static const QList<LocalWhisperModel> models {
        { baseID(), u"Basic"_s,
            u"Quickest to start and the lightest download. Misses more names and jargon than the other two — it "
            u"catches about half of them where the others catch three quarters."_s,
            u"~290 MB"_s },
        { smallID(), u"Better"_s,
            // The machines the hardware mapping gives it: both tracks of a call decode in under half their time.
            u"Clearly fewer mistakes than Basic, and much better on names and jargon. Still comfortably real-time on "
            u"a computer with 14 or more CPU threads."_s,
            u"~970 MB"_s },
        { largeID(), u"Best"_s,
            u"The most accurate on names and jargon by a clear margin. Heaviest to download, and the hardest on "_s
                + PlatformWording::yourComputer() + u"."_s,
            u"~1.5 GB"_s },
    };
    return models;
}

QString LocalWhisperModel::baseID()
{
    return u"base"_s;
}

QString LocalWhisperModel::smallID()
{
    return u"small"_s;
}

QString LocalWhisperModel::largeID()
{
    return u"large-v3-v20240930"_s;
}

QString LocalWhisperModel::canonicalID(const QString &id)
{
    // Only this one older id is mapped; all others, unknown ones included, come back unchanged.
    return id == u"large-v3"_s ? largeID() : id;
}

// Compares the id as given, so "large-v3" is not an option here, while option() maps it first and
// finds Best.
bool LocalWhisperModel::isOption(const QString &id)
{
    for (const LocalWhisperModel &model : options()) {
        if (model.id == id)
            return true;
    }
    return false;
}

// Judges by chip and memory alone. With 8 GB the answer is small whatever the chip; with 32 GB a
// max chip gives Best, a pro chip of generation 3 gives Best, and one of generation 2 gives small.
QString LocalWhisperModel::recommendedDefault(bool isAppleSilicon, double memoryGB,
    std::optional<Hardware::AppleChipTier> chipTier, std::optional<int> chipGeneration)
{
    using Hardware::AppleChipTier;
    if (!isAppleSilicon)
        return baseID();
    // Written so that a memory figure that is not a number also reads as "under 16 GB".
    if (!(memoryGB >= 16))
        return smallID();
    if (chipTier == AppleChipTier::max || chipTier == AppleChipTier::ultra)
        return largeID();
    // An unknown generation does not count as recent enough and falls through to small.
    if (chipTier == AppleChipTier::pro && chipGeneration && *chipGeneration >= 3)
        return largeID();
    return smallID();
}

namespace {

// Medians from bench/WhisperModelChoiceBench (AVX2, language Auto, 6 s chunks sharing 1.5 s): the
// two tracks' decode time over the call's length at 2, 4, 6, 7 and 8 threads, -1 where not
// measured. AVX-512 counts as AVX2 until it is measured.
struct LiveLoad
{
    int threads;
    double base, small, large;
};
// Rows must ascend by threads, since liveLoad() keeps the last one that fits. The first row needs
// a figure in each column, as it is the starting value for all lookups.
constexpr LiveLoad liveLoads[] = {
    { 2, 0.38, 1.37, 7.45 },
    { 4, 0.20, 0.73, 3.84 },
    { 6, 0.14, 0.54, -1 },
    { 7, 0.13, 0.45, 2.44 },
    { 8, 0.12, 0.45, 2.85 },
};

// The load of `id` at `threads`: the figure measured at the most threads up to `threads`, twice
// the two threads' below them (one thread does the work of two).
double liveLoad(const QString &id, int threads)
{
    // Any id other than base and small reads the large column, so an unknown id is judged as the
    // heaviest model.
    const auto of = [&id](const LiveLoad &load) {
        return id == LocalWhisperModel::baseID() ? load.base
            : id == LocalWhisperModel::smallID() ? load.small
                                                 : load.large;
    };
    // The value for one thread, which no row covers: Basic gets 2 × 0.38 = 0.76.
    double found = 2 * of(liveLoads[0]);
    // Gaps are skipped, so the previous figure stands: the large model at 6 threads keeps the 3.84
    // measured at 4. In the same way 5 threads use the row for 4.
    for (const LiveLoad &load : liveLoads)
        if (load.threads <= threads && of(load) >= 0)
            found = of(load);
    return found;
}

} // namespace

int LocalWhisperModel::decodingThreads(int logicalCPUCount)
{
    // Half the logical CPUs, held between 1 and 8: 14 give 7, 32 give 8, and 1 or an unknown count
    // of 0 gives 1. The upper bound equals the last measured row.
    return std::clamp(logicalCPUCount / 2, 1, 8);
}

// Answers two separate questions: whether the machine meets the model's stated needs, and how
// decoding keeps up with a live call. The older large id is mapped first, so it gets the same
// answer as the current one.
LocalWhisperModel::MachineFit LocalWhisperModel::fit(const QString &id, const Config::HardwareProfile &machine)
{
    const QString model = canonicalID(id);
    MachineFit fit;
    // Better's caption names its CPU threads; Best is the hardware mapping's only from a "max"
    // tier (16 or more logical CPUs) with 16 GB.
    if (model == smallID())
        fit.neededCPUs = 14;
    if (model == largeID()) {
        fit.neededCPUs = 16;
        fit.neededMemoryGB = 16;
    }
    // A count of 0 means unknown and is not reported as a shortage; the memory test below treats 0
    // the same way.
    fit.shortOfCPUs = machine.logicalCPUCount > 0 && machine.logicalCPUCount < fit.neededCPUs;
    // A 16 GB machine reports a little less than 16 GiB as its own.
    fit.shortOfMemory = machine.memoryGB > 0 && std::lround(machine.memoryGB) < fit.neededMemoryGB;
    fit.threads = decodingThreads(machine.logicalCPUCount);
    // For the small model, 14 CPUs give 7 threads and 0.45, comfortable; 12 give 6 threads and
    // 0.54, tight; 4 give 2 threads and 1.37, behind.
    const double load = liveLoad(model, fit.threads);
    fit.pace = load <= 0.5 ? MachineFit::Pace::comfortable
        : load <= 1.0      ? MachineFit::Pace::tight
                           : MachineFit::Pace::behind;
    return fit;
}

QString LocalWhisperModel::liveCapable(int logicalCPUCount, Hardware::VectorUnits units)
{
    // Only a model at or under half the call's length counts, so Best never does. Without AVX2 the
    // kernels are scalar, and nothing but Basic is offered.
    if (units == Hardware::VectorUnits::none)
        return baseID();
    // The step lies between 13 and 14 logical CPUs: 13 give 6 threads and 0.54, so Basic; 14 give
    // 7 threads and 0.45, so Better.
    return liveLoad(smallID(), decodingThreads(logicalCPUCount)) <= 0.5 ? smallID() : baseID();
}

QString LocalWhisperModel::recommendedDefault(const Config::HardwareProfile &machine)
{
    const QString byFlags
        = recommendedDefault(machine.isAppleSilicon, machine.memoryGB, machine.chipTier, machine.chipGeneration);
    // Without a CPU count there is no load to look up, so chip and memory decide alone.
    if (machine.logicalCPUCount <= 0)
        return byFlags;
    const QString live = liveCapable(machine.logicalCPUCount, machine.vectorUnits);
    const auto rank = [](const QString &id) {
        const QList<LocalWhisperModel> &all = options();
        return std::find_if(all.begin(), all.end(), [&](const LocalWhisperModel &m) { return m.id == id; })
            - all.begin();
    };
    // The live limit can lower the choice but not raise it. If the chip and memory suggest Best
    // and 16 CPUs with vector units allow Better, positions 2 and 1 are compared and Better wins.
    return rank(live) < rank(byFlags) ? live : byFlags;
}

std::optional<QString> LocalWhisperModel::legacyAutomaticDefaultReplacement(
    const QString &saved, LocalWhisperModelProvenance provenance, bool migrationCompleted, const QString &recommended)
{
    // All four conditions must hold, so a model the user picked is left alone, and so is a saved
    // model other than Basic. None means keep what is saved.
    if (provenance == LocalWhisperModelProvenance::automatic && !migrationCompleted && canonicalID(saved) == baseID()
        && recommended != baseID())
        return recommended;
    return std::nullopt;
}

bool LocalWhisperModel::supportsVerbatimQuoting(const QString &modelID)
{
    // Case and outer spaces are ignored, so " Small " counts as small. Empty text, Basic and ids
    // outside the list give false.
    const QString id = text::lowercased(text::trimmed(modelID));
    if (id.isEmpty() || id == baseID())
        return false;
    for (const LocalWhisperModel &model : options()) {
        if (text::lowercased(model.id) == id)
            return true;
    }
    return false;
}

std::optional<QString> LocalWhisperModel::defaultDocumentsDirectory()
{
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    // Qt returns an empty path when it cannot determine the location; passing that on would make
    // the models folder a relative path.
    if (documents.isEmpty())
        return std::nullopt;
    return documents;
}

QString LocalWhisperModel::modelsDirectory(const QString &documentsDirectory)
{
    return QDir(documentsDirectory).filePath(u"huggingface/models"_s);
}

bool LocalWhisperModel::isDownloaded(
    const QString &id, const WhisperRuntime &runtime, const std::optional<QString> &documentsDirectory)
{
    // With no documents folder the model counts as not downloaded, and the runtime is not asked.
    if (!documentsDirectory)
        return false;
    return runtime.isModelInstalled(canonicalID(id), modelsDirectory(*documentsDirectory));
}

std::optional<LocalWhisperModel> LocalWhisperModel::option(const QString &id)
{
    const QString canonical = canonicalID(id);
    for (const LocalWhisperModel &model : options()) {
        if (model.id == canonical)
            return model;
    }
    return std::nullopt;
}

QString LocalWhisperModel::titleOf(const QString &id)
{
    const std::optional<LocalWhisperModel> model = option(id);
    // An unknown id is shown as it is, while "large-v3" still reads "Best".
    return model ? model->title : id;
}

QString LocalWhisperModel::approxDownloadForThisMac(const std::optional<QString> &selected, bool isAppleSilicon,
    double memoryGB, std::optional<Hardware::AppleChipTier> chipTier, std::optional<int> chipGeneration)
{
    const QString model = selected ? *selected : recommendedDefault(isAppleSilicon, memoryGB, chipTier, chipGeneration);
    if (const std::optional<LocalWhisperModel> found = option(model))
        return found->approxDownload;
    // Reached when the chosen id is not in the list; the text is the same as Basic's size.
    return u"~290 MB"_s;
}

QString LocalWhisperModel::approxDownloadForThisMac(const std::optional<QString> &selected, bool isAppleSilicon)
{
    // The zero and empty hardware values are not used, because a selected model skips the
    // recommendation.
    if (selected)
        return approxDownloadForThisMac(selected, isAppleSilicon, 0, std::nullopt, std::nullopt);
    Config::HardwareProfile hardware = Config::hardwareProfile();
    hardware.isAppleSilicon = isAppleSilicon;
    // Recommends from the whole machine profile, with the caller's chip flag put in, so the CPU
    // limit applies here; the longer overload judges by chip and memory only.
    return approxDownloadForThisMac(recommendedDefault(hardware), isAppleSilicon, 0, std::nullopt, std::nullopt);
}

} // namespace velmora
