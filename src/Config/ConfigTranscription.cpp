// The transcription route, the on-device model and the transcription languages.
#include "Config.h"
#include "ConfigReading.h"

#include "Platform/Text/UnicodeText.h"

using namespace Qt::StringLiterals;

namespace velmora::Config {

using namespace reading;

bool engineAvailable(TranscriptionEngine engine, const Environment &environment)
{
    // There is no default label, so a compiler that checks enum switches can point out a new
    // route; the return after the switch covers a value outside the listed ones.
    switch (engine.value) {
    case TranscriptionEngine::local:
        return true;
    case TranscriptionEngine::server:
    case TranscriptionEngine::deepgram:
        // The order matters: the session is asked for only when a backend exists, and the callback
        // is tested before it is called. Only the presence of a session counts here.
        return !text::trimmed(backendBaseURL(environment)).isEmpty() && environment.accountSession
            && environment.accountSession().has_value();
    case TranscriptionEngine::whisper:
        return false;
    }
    return false;
}

TranscriptionEngine hardwareDefaultEngine(
    const std::function<bool(TranscriptionEngine)> &isAvailable, bool isAppleSilicon, double memoryGB)
{
    // With 16 GB any machine runs local, and with 8 GB only Apple silicon does. Another machine
    // with 8 GB goes on to the server question.
    if (memoryGB >= 16 || (isAppleSilicon && memoryGB >= 8))
        return TranscriptionEngine::local;
    // An unset callback counts as "server not available", which leaves local.
    return isAvailable && isAvailable(TranscriptionEngine::server) ? TranscriptionEngine::server
                                                                   : TranscriptionEngine::local;
}

// Nothing is written here, so a stored route that cannot run now, such as server without a
// session, stays saved and is in force again once it can run.
TranscriptionEngine transcriptionEngineValue(const UserDefaults &defaults, const Environment &environment)
{
    const std::optional<QString> stored = text(defaults, Keys::transcriptionEngine);
    // An unknown raw value and a route that cannot run are both passed over. isWithheld is
    // deliberately absent from this test, while the steps below do apply it.
    if (const std::optional<TranscriptionEngine> engine
        = stored ? TranscriptionEngine::fromRawValue(*stored) : std::nullopt;
        engine && engineAvailable(*engine, environment))
        return *engine;

    // An empty or unknown build value means local.
    const TranscriptionEngine built = TranscriptionEngine::fromRawValue(
        text::lowercased(text::trimmed(environment.build.defaultTranscriptionEngine)))
                                          .value_or(TranscriptionEngine::local);
    // A withheld build default ends at local directly, without looking at the hardware.
    if (built.isWithheld())
        return TranscriptionEngine::local;
    if (engineAvailable(built, environment))
        return built;

    // Reached only when the build names a route that cannot run now; local can always run and has
    // returned above. An unset hardware callback gives a default-made profile.
    const HardwareProfile hardware = environment.hardware ? environment.hardware() : HardwareProfile {};
    return hardwareDefaultEngine(
        [&](TranscriptionEngine engine) { return !engine.isWithheld() && engineAvailable(engine, environment); },
        hardware.isAppleSilicon, hardware.memoryGB);
}

void setTranscriptionEngineValue(TranscriptionEngine engine, UserDefaults &defaults)
{
    defaults.setString(Keys::transcriptionEngine, engine.rawValue());
}

LocalWhisperModelProvenance localModelSelectionProvenance(const UserDefaults &defaults)
{
    // An unknown provenance text is treated like a missing one and leads to the older Boolean
    // flag.
    if (const std::optional<QString> raw = text(defaults, Keys::localModelProvenance)) {
        if (const std::optional<LocalWhisperModelProvenance> provenance
            = LocalWhisperModelProvenance::fromRawValue(*raw))
            return *provenance;
    }
    return plainBoolean(defaults, Keys::localModelUserChosen) ? LocalWhisperModelProvenance::user
                                                              : LocalWhisperModelProvenance::legacyUnknown;
}

QString localWhisperModel(UserDefaults &defaults, const Environment &environment)
{
    const QString large = LocalWhisperModel::largeID();
    // The provenance is read afresh at each use: a step may have just written it.
    const auto provenance = [&] { return localModelSelectionProvenance(defaults); };
    const auto recommended = [&] {
        return LocalWhisperModel::recommendedDefault(
            environment.hardware ? environment.hardware() : HardwareProfile {});
    };
    // Writes only while the flag is unset, so repeated reads do not write to the store each time.
    const auto markMigrated = [&] {
        if (!plainBoolean(defaults, Keys::localModelHardwareDefaultV2))
            defaults.setBool(Keys::localModelHardwareDefaultV2, true);
    };
    // Leaves the provenance as it was, so an automatic choice stays automatic and can be moved
    // again later.
    const auto replaceWith = [&](const QString &model) {
        defaults.setString(Keys::localModel, model);
        markMigrated();
        return model;
    };

    if (const std::optional<QString> saved = text(defaults, Keys::localModel)) {
        // The canonical id is what is compared and returned; the saved text itself is rewritten
        // only by a replacement. An id that is no option falls through to the build's choice.
        const QString model = LocalWhisperModel::canonicalID(*saved);
        if (LocalWhisperModel::isOption(model)) {
            const QString recommendation = recommended();
            const LocalWhisperModelProvenance chosenBy = provenance();
            // An automatic or legacy large model moves down whenever the machine no longer takes it.
            if (model == large
                && (chosenBy == LocalWhisperModelProvenance::automatic
                    || chosenBy == LocalWhisperModelProvenance::legacyUnknown)
                && recommendation != large)
                return replaceWith(recommendation);
            // The flag must be read before anything here marks it, because the replacement rule
            // depends on whether the migration has already happened.
            if (const std::optional<QString> replacement = LocalWhisperModel::legacyAutomaticDefaultReplacement(
                    model, provenance(), plainBoolean(defaults, Keys::localModelHardwareDefaultV2), recommendation))
                return replaceWith(*replacement);
            // A kept model of unknown origin stays unmarked, so the flag does not claim a
            // migration for it.
            if (provenance() != LocalWhisperModelProvenance::legacyUnknown)
                markMigrated();
            return model;
        }
    }

    // No usable saved model: a build that names its own model uses it as it is.
    const QString built = text::trimmed(environment.build.defaultLocalModel);
    // This return writes nothing. A build value equal to the base id does not count as a choice of
    // its own and goes on to the hardware recommendation.
    if (!built.isEmpty() && built != LocalWhisperModel::baseID())
        return built;
    markMigrated();
    // The choice is recorded as automatic, but the model itself is not saved, so later reads keep
    // following the machine's recommendation. The test avoids a needless write.
    if (provenance() != LocalWhisperModelProvenance::automatic)
        defaults.setString(
            Keys::localModelProvenance, LocalWhisperModelProvenance(LocalWhisperModelProvenance::automatic).rawValue());
    return recommended();
}

const QList<TranscriptionLanguageOption> &transcriptionLanguageOptions()
{
    static const QList<TranscriptionLanguageOption> options {
        { u"multi"_s, u"Auto"_s },
        { u"en"_s, u"English"_s },
        { u"ru"_s, u"Russian"_s },
        { u"es"_s, u"Spanish"_s },
        { u"fr"_s, u"French"_s },
        { u"de"_s, u"German"_s },
        { u"pt"_s, u"Portuguese"_s },
        { u"it"_s, u"Italian"_s },
        { u"nl"_s, u"Dutch"_s },
        { u"hi"_s, u"Hindi"_s },
        { u"ja"_s, u"Japanese"_s },
    };
    return options;
}

const QSet<QString> &automaticTranscriptionLanguageCodes()
{
    // Derived from the options, so a language added there appears here as well: eleven options
    // give ten codes.
    static const QSet<QString> codes = [] {
        QSet<QString> result;
        for (const TranscriptionLanguageOption &option : transcriptionLanguageOptions()) {
            if (option.code != u"multi"_s)
                result.insert(option.code);
        }
        return result;
    }();
    return codes;
}

} // namespace velmora::Config
