/*
 * Turns settings, engine states, machine figures and download progress into the words the
 * Transcription page shows, and picks which model ID and language the page displays. The functions
 * keep no state of their own: they work from their arguments, from tables such as
 * LocalWhisperModel and Glossary, and from a UserDefaults that they only read. Where a line may be
 * absent the result is an optional, and nullopt means there is nothing to show. The one thing
 * carried between calls is the lower-casing cache that a caller may hand to vocabularySummary,
 * which also supplies the notice for vocabularyNotice.
 */
#include "TranscriptionSettingsRules.h"

#include "Config/Config.h"
#include "Config/ConfigEnvironment.h"
#include "Config/ConfigKeys.h"
#include "Config/LocalWhisperModel.h"
#include "Models/Glossary.h"
#include "Platform/PlatformWording.h"
#include "Platform/Settings/UserDefaults.h"
#include "Platform/Text/UnicodeText.h"
#include "Platform/Whisper/WhisperCheckpointConverter.h"
#include "Presentation/RecognitionText.h"

#include <QSet>

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace velmora::TranscriptionSettingsRules {

namespace {

using Engine = EngineOption::Engine;

// Adds a plain "s" for every count but 1, so 0 gives "0 terms" and 1 gives "1 term". It suits only
// nouns with a regular plural.
QString pluralised(qint64 count, const QString &noun)
{
    return QString::number(count) + u" "_s + noun + (count == 1 ? QString() : u"s"_s);
}

// A-Z to a-z, the whole of lower-casing for ASCII text.
QString asciiLowercased(const QString &text)
{
    // The buffer starts uninitialized, so the loop must write every position, including characters
    // it leaves as they are. 'A' is 65 and 65 + 32 is 97, which is 'a'.
    QString lowered(text.size(), Qt::Uninitialized);
    QChar *out = lowered.data();
    for (const QChar c : text)
        *out++ = (c >= u'A' && c <= u'Z') ? QChar(c.unicode() + 32) : c;
    return lowered;
}

} // namespace

QString engineStatusText(Engine engine, bool hasAccountSession, bool backendAvailable)
{
    // Tested before the switch so that a build without a backend never invites the user to sign
    // in, whatever the session state.
    if (engine == Engine::deepgram && !backendAvailable)
        return u"Needs a backend"_s;
    switch (engine) {
    case Engine::local:
        return u"Available"_s;
    case Engine::server:
        return u"Not in this build"_s;
    case Engine::deepgram:
        return hasAccountSession ? u"Not available"_s : u"Sign in to use"_s;
    case Engine::whisper:
        return u"Needs your key"_s;
    }
    // Reached only by a value outside the listed engines, which then gets an empty status.
    return {};
}

QString engineStatusHelp(Engine engine, bool hasAccountSession, bool backendAvailable)
{
    // Takes the same order as engineStatusText, missing backend first and session second, so the
    // help explains the status shown beside it. Engines other than deepgram get their reason from
    // RecognitionText.
    if (engine == Engine::deepgram && !backendAvailable)
        return u"Cloud captions come through the Brindove backend, which this build doesn't have."_s;
    if (engine == Engine::deepgram)
        return hasAccountSession ? u"Cloud captions are not available in this build."_s
                                 : u"Sign in to your Brindove account to use cloud captions."_s;
    return RecognitionText::unavailableReason(engine, hasAccountSession);
}

QString engineAccessibleName(Engine engine)
{
    return RecognitionText::rowTitle(engine) + u" transcription engine"_s;
}

// A code that is not among the options is returned unchanged, so a stored value the list does not
// know still shows as something.
QString languageLabel(const QString &code)
{
    for (const Config::TranscriptionLanguageOption &option : Config::transcriptionLanguageOptions())
        if (option.code == code)
            return option.label;
    return code;
}

// A missing key and an empty stored string both read as "multi"; the fallback is not written back.
QString storedLanguage(const UserDefaults &defaults)
{
    const QString stored = defaults.string(Config::Keys::transcriptionLanguage).value_or(QString());
    return stored.isEmpty() ? u"multi"_s : stored;
}

std::optional<QString> modelCaption(const QString &modelID)
{
    // The check comes first because the next line dereferences the looked-up option without
    // testing it.
    if (!LocalWhisperModel::isOption(modelID))
        return std::nullopt;
    return LocalWhisperModel::option(modelID)->caption;
}

// Order of preference: a saved model that is still an option, then the build's default, then the
// recommendation. The saved ID is put in canonical form before the check, and one that is not an
// option falls through as if nothing were saved.
QString shownLocalModel(const UserDefaults &defaults, const QString &buildDefault, const QString &recommended)
{
    if (const std::optional<QString> saved = defaults.string(Config::Keys::localModel)) {
        const QString model = LocalWhisperModel::canonicalID(*saved);
        if (LocalWhisperModel::isOption(model))
            return model;
    }
    const QString built = buildDefault.trimmed();
    // A build default equal to the base model counts as no particular choice, so the
    // recommendation wins over it.
    if (!built.isEmpty() && built != LocalWhisperModel::baseID())
        return built;
    return recommended;
}

// The offer appears only when all three hold: nobody is known to have chosen the model, the base
// model is shown, and the recommendation differs from it. A user's own choice is therefore not
// questioned.
std::optional<QString> recommendedLegacyModel(
    bool provenanceUnknown, const QString &shownModel, const QString &recommended)
{
    if (!provenanceUnknown || shownModel != LocalWhisperModel::baseID() || recommended == shownModel)
        return std::nullopt;
    return recommended;
}

QString recommendedModelLine(const QString &modelID)
{
    return LocalWhisperModel::titleOf(modelID) + u" suits "_s + PlatformWording::thisComputer();
}

QString useRecommendedModelTitle(const QString &modelID)
{
    return u"Use "_s + LocalWhisperModel::titleOf(modelID);
}

QString ownModelLine(const QString &path)
{
    return path.isEmpty() ? u"None chosen"_s : path;
}

QString ownModelHelp()
{
    // The list must hold at least one name, because takeLast needs an element. The last name is
    // split off for the "and": files a, b and c read "a, b and c".
    QStringList files = whisper::WhisperCheckpointConverter::checkpointFiles();
    const QString last = files.takeLast();
    return u"A Whisper model file in the ggml format, or a checkpoint folder holding %1 and %2, which Brindove "
           u"converts once on "_s.arg(files.join(u", "_s), last)
        + PlatformWording::thisComputer() + u". Applies on your next recording."_s;
}

QString ownModelInUse()
{
    return u"Your own model, below, is used instead of these from your next recording, whichever is chosen."_s;
}

QString ownModelChecking(const QString &path)
{
    return u"Checking “%1”…"_s.arg(path);
}

// Builds one sentence on what is needed against what the machine has, then one for each shortage
// with its effect. A model that falls short in nothing gives nullopt.
std::optional<QString> modelFitNote(const QString &modelID, const Config::HardwareProfile &machine)
{
    using Pace = LocalWhisperModel::MachineFit::Pace;
    const LocalWhisperModel::MachineFit fit = LocalWhisperModel::fit(modelID, machine);
    if (!fit.fallsShort())
        return std::nullopt;
    const QString here = PlatformWording::thisComputer();
    // Rounds to whole gigabytes but never below 1: 15.6 reads "16 GB", and 0.3, which would round
    // to 0, reads "1 GB".
    const QString memory = QString::number(std::max(1L, std::lround(machine.memoryGB))) + u" GB"_s;
    QString need;
    // The final branch speaks of memory without testing for it, so it relies on fallsShort() being
    // true only when CPUs or memory are short.
    if (fit.shortOfCPUs && fit.shortOfMemory)
        need = u"Needs %1 CPU threads and %2 GB of memory; %3 has %4 and %5."_s.arg(fit.neededCPUs)
                   .arg(fit.neededMemoryGB)
                   .arg(here)
                   .arg(machine.logicalCPUCount)
                   .arg(memory);
    else if (fit.shortOfCPUs)
        need = u"Needs %1 CPU threads; %2 has %3."_s.arg(fit.neededCPUs).arg(here).arg(machine.logicalCPUCount);
    else
        need = u"Needs %1 GB of memory; %2 has %3."_s.arg(fit.neededMemoryGB).arg(here, memory);
    QStringList cost { need };
    // Pace is mentioned only when CPU threads are short; a shortage of memory alone says nothing
    // about speed.
    if (fit.shortOfCPUs) {
        const QString threads = pluralised(fit.threads, u"thread"_s);
        switch (fit.pace) {
        case Pace::behind:
            cost.append(u"Here it decodes on %1, slower than real time: captions fall further behind as a call goes "
                        u"on."_s.arg(threads));
            break;
        case Pace::tight:
            cost.append(
                u"Here it decodes on %1 and only just keeps up: captions lag while %2 is busy."_s.arg(threads, here));
            break;
        case Pace::comfortable:
            cost.append(u"Here it decodes on %1."_s.arg(threads));
            break;
        }
    }
    if (fit.shortOfMemory) {
        // The option may be absent, in which case the size stays empty and the sentence about it
        // is left out.
        const std::optional<LocalWhisperModel> option = LocalWhisperModel::option(modelID);
        QString size = option ? option->approxDownload : QString();
        // A leading "~" becomes a word so the sentence reads naturally: "~3 GB" turns into "about
        // 3 GB".
        if (size.startsWith(u'~'))
            size = u"about "_s + size.mid(1);
        if (!size.isEmpty())
            cost.append(u"Its model takes %1 of that memory while it transcribes."_s.arg(size));
    }
    return cost.join(u' ');
}

std::optional<QString> termCountText(const QString &vocabulary)
{
    if (vocabulary.isEmpty())
        return std::nullopt;
    return pluralised(Glossary::terms(vocabulary).size(), u"term"_s) + u" active"_s;
}

std::optional<QString> vocabularyNotice(const QString &vocabulary)
{
    return vocabularySummary(vocabulary).notice;
}

// Walks the vocabulary once and yields both the active count and the notice of what is left out.
// With `keys`, lower-cased forms of non-ASCII terms are reused from the previous call; passing
// null only costs the repeated work.
VocabularySummary vocabularySummary(const QString &vocabulary, QHash<QString, QString> *keys)
{
    // Collects the entries met in this walk. It replaces the caller's cache at the end, so terms
    // since edited away do not pile up there.
    QHash<QString, QString> walked;
    // The term list's own walk, counting what it skips rather than keeping the terms.
    qsizetype tooLong = 0;
    qsizetype kept = 0;
    qsizetype pastLimit = 0;
    QSet<QString> seen;
    seen.reserve(2 * Glossary::maximumTermCount);
    qsizetype start = 0;
    // Runs one step past the last character so the end of the text closes the final piece like a
    // separator. For "a,b" the comma at 1 closes "a", and i = 3 closes "b".
    for (qsizetype i = 0; i <= vocabulary.size(); ++i) {
        if (i < vocabulary.size()) {
            const QChar c = vocabulary.at(i);
            if (c != u'\n' && c != u',' && c != u';')
                continue;
        }
        const QStringView piece = QStringView(vocabulary).mid(start, i - start);
        start = i + 1;
        // Plain ASCII trims and lower-cases the same with Qt's own tables, without the Unicode
        // machinery; anything else goes the term list's way.
        const bool ascii = std::all_of(piece.cbegin(), piece.cend(), [](QChar c) { return c.unicode() < 0x80; });
        const QString trimmed = ascii ? piece.trimmed().toString() : text::trimmed(piece.toString());
        if (trimmed.isEmpty())
            continue;
        // The cheap UTF-16 length is tested first, and characters are counted only when it exceeds
        // the limit. Text that is long in code units but within the limit in characters is kept.
        if (trimmed.size() > Glossary::maximumTermCharacters
            && text::characterCount(trimmed) > Glossary::maximumTermCharacters) {
            ++tooLong;
            continue;
        }
        QString key;
        if (ascii) {
            key = asciiLowercased(trimmed);
        } else if (const auto known = keys ? keys->constFind(trimmed) : QHash<QString, QString>::const_iterator();
                   keys && known != keys->cend()) {
            // A cached key must be copied into `walked` too, or the swap at the end would lose it
            // and the next call would have to compute it again.
            key = *known;
            walked.insert(trimmed, key);
        } else {
            key = text::lowercased(trimmed);
            if (keys)
                walked.insert(trimmed, key);
        }
        // Repeats that differ only in case are skipped without being counted, so they neither use
        // up the limit nor appear in the notice.
        if (seen.contains(key))
            continue;
        seen.insert(key);
        // With 203 distinct terms, `kept` stops at 200 and `pastLimit` reaches 3, giving "3 more
        // are left out".
        if (kept < Glossary::maximumTermCount)
            ++kept;
        else
            ++pastLimit;
    }
    // The limits 80 and 200 are written out in these sentences, so they must change together with
    // the Glossary constants.
    QStringList parts;
    if (tooLong > 0)
        parts.append(pluralised(tooLong, u"term"_s) + u" longer than 80 characters "_s
            + (tooLong == 1 ? u"is"_s : u"are"_s) + u" left out."_s);
    if (pastLimit > 0)
        parts.append(u"Only the first 200 terms are used; "_s + QString::number(pastLimit) + u" more "_s
            + (pastLimit == 1 ? u"is"_s : u"are"_s) + u" left out."_s);
    if (keys)
        *keys = std::move(walked);
    // Text holding only separators still gets a count, "0 terms active"; only an empty vocabulary
    // has none.
    VocabularySummary summary;
    // The same count as the term list's, which stops at 200.
    if (!vocabulary.isEmpty())
        summary.count = pluralised(kept, u"term"_s) + u" active"_s;
    if (!parts.isEmpty())
        summary.notice = parts.join(u" "_s);
    return summary;
}

QString costCaption(const QString &modelLabel)
{
    return u"Reads up to 3 bounded app excerpts, then ranks locally extracted candidates with "_s + modelLabel
        + u". No call transcript is sent."_s;
}

// A message takes precedence in every status, even those that otherwise hide the line. Without
// one, the failing statuses show `statusText`, and idle, loading and ready show nothing.
std::optional<QString> suggestionStatusText(
    SuggestionStatus status, const QString &statusText, const std::optional<QString> &message)
{
    if (message)
        return message;
    switch (status) {
    case SuggestionStatus::unavailable:
    case SuggestionStatus::failed:
        return statusText;
    case SuggestionStatus::empty:
        return u"No new connected-app terms are waiting for review."_s;
    case SuggestionStatus::idle:
    case SuggestionStatus::loading:
    case SuggestionStatus::ready:
        break;
    }
    return std::nullopt;
}

// Depends on the status alone, so a message shown during any other status is not marked as a
// failure.
bool suggestionStatusIsFailure(SuggestionStatus status)
{
    return status == SuggestionStatus::unavailable || status == SuggestionStatus::failed;
}

QString suggestionDetail(const QString &reason, const QStringList &sources)
{
    if (sources.isEmpty())
        return reason;
    return reason + u" · "_s + sources.join(u", "_s);
}

QString metricsCaption(int sourceCount, int estimatedInputTokens, bool cached)
{
    return pluralised(sourceCount, u"source"_s) + u" · "_s + QString::number(estimatedInputTokens) + u" input tokens"_s
        + (cached ? u" · cached"_s : QString());
}

std::optional<QString> inertWarning(bool russianEnabled, bool speakersEnabled, PackState state, bool downloadable)
{
    // Silent when there is nothing to download, when the pack is already coming or ready, or when
    // both switches are off. In the remaining states at least one switch is on, which the final
    // else below relies on.
    if (!downloadable || state == PackState::downloading || state == PackState::ready
        || (!russianEnabled && !speakersEnabled))
        return std::nullopt;
    QString subject;
    QString ending = u"it."_s;
    if (russianEnabled && speakersEnabled) {
        subject = u"Russian speech and speaker identification are"_s;
        ending = u"them."_s;
    } else if (russianEnabled) {
        subject = u"Russian speech is"_s;
    } else {
        subject = u"Speaker identification is"_s;
    }
    return subject + u" switched on but not running yet — download the local models below to use "_s + ending;
}

QString localSpeakersNote(bool downloadable)
{
    if (!downloadable)
        return u"Speaker labels and the Russian speech model are not available in this build: both come in the local "
               u"speech pack, and this build comes without it. Your choices are kept, but nothing is labelled."_s;
    return u"Speaker detection supports up to four voices with any local recognizer. Labels appear after the model "
           u"warms up."_s;
}

QString graniteNote(bool published)
{
    if (!published)
        return u"The Granite English engine is not available in this build: it names no published Granite model to "
               u"download. English calls use Parakeet when it is on, otherwise the model chosen above."_s;
    return u"English calls use the Granite engine once its models are downloaded, which starts with the first English "
           u"recording; until then, Parakeet when it is on, otherwise the model chosen above."_s;
}

QString downloadTitle(double progress)
{
    // Tests the unrounded progress, so at 0.996 the title still says downloading although
    // downloadPercent already rounds to 100.
    return progress >= 1.0 ? u"Verifying local models…"_s : u"Downloading local models…"_s;
}

QString downloadPercent(double progress, const QLocale &locale)
{
    // NaN and infinities become 0 before clamping, since rounding a NaN to an integer has no
    // meaningful result. Otherwise 0.426 gives 43, and 1.2 is held at 100.
    const double clamped = std::isfinite(progress) ? std::clamp(progress, 0.0, 1.0) : 0.0;
    return locale.toString(std::lround(clamped * 100)) + locale.percent();
}

} // namespace velmora::TranscriptionSettingsRules
