// The on-device engine's automatic-language memory: per-route state, settling, script counts,
// audio language detection and the recovery ladder's candidates.
#include "Transcription/LocalWhisperTranscription.h"

#include "Config/Config.h"
#include "Config/Log.h"

#include <cmath>

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

using Script = PinnedLanguageMonitor::Script;

// The bounds are inclusive code points: U+0400 to U+052F, U+2DE0 to U+2DFF and U+A640 to U+A69F.
// The test covers blocks, not letters, so callers that count letters must filter first.
bool isCyrillic(char32_t scalar)
{
    return (scalar >= 1024 && scalar <= 1327) || (scalar >= 11744 && scalar <= 11775)
        || (scalar >= 42560 && scalar <= 42655);
}

// Works on UCS-4 scalars, so a letter stored as a surrogate pair counts once. Digits, spaces,
// punctuation and combining marks do not count.
int letterCount(const QString &text)
{
    int letters = 0;
    for (const char32_t scalar : text.toUcs4()) {
        if (QChar::isLetter(scalar))
            ++letters;
    }
    return letters;
}

void addCounts(ScriptLetterCounts &into, const ScriptLetterCounts &counts)
{
    for (auto entry = counts.constBegin(); entry != counts.constEnd(); ++entry)
        into[entry.key()] += entry.value();
}

} // namespace

QString LocalWhisperTranscription::rawValue(AutoRecoveryRung rung)
{
    switch (rung) {
    case AutoRecoveryRung::pinned:
        return u"pinned"_s;
    case AutoRecoveryRung::settled:
        return u"settled"_s;
    case AutoRecoveryRung::established:
        return u"established"_s;
    case AutoRecoveryRung::dominantScript:
        return u"dominantScript"_s;
    case AutoRecoveryRung::appDefault:
        return u"appDefault"_s;
    }
    // Reached only by a value outside the enumerators. With no default label, compilers that check
    // enum switches can report a rung added without a name.
    return {};
}

// Pure step function: it returns the next state and leaves the input untouched. With settleAfter
// 3, the observations en, en, ru, en, en, en give streaks 1, 2, 0, 1, 2, 3, so en settles on the
// sixth.
LocalWhisperTranscription::AutoLanguageState LocalWhisperTranscription::updatedAutoLanguageState(
    const AutoLanguageState &state, const std::optional<QString> &observed, int switchAfter, int settleAfter,
    const QSet<QString> &supportedLanguages)
{
    // Settling is final here; later observations cannot move a settled state.
    if (state.settled)
        return state;
    const std::optional<QString> language = acceptedAutoLanguage(observed, supportedLanguages);
    // An observation that is missing or not accepted counts as neither agreement nor conflict, so
    // both running counts survive it.
    if (!language)
        return state;
    AutoLanguageState next = state;
    if (!state.stable) {
        next.stable = language;
        next.agreeingStreak = 1;
        next.conflictingCandidate.reset();
        next.conflictingCount = 0;
        if (settleAfter < 2)
            next.settled = language;
    } else if (*language == *state.stable) {
        next.agreeingStreak += 1;
        // One agreement wipes the conflict count, so a switch needs conflicting observations that
        // no agreement interrupts.
        next.conflictingCandidate.reset();
        next.conflictingCount = 0;
        if (next.agreeingStreak >= settleAfter)
            next.settled = next.stable;
    } else if (language == state.conflictingCandidate) {
        next.conflictingCount += 1;
        // The first conflict is counted in the last branch, so this one starts at 2. The floor of
        // 2 means a single stray observation never replaces the stable language, whatever
        // switchAfter says.
        if (next.conflictingCount >= std::max(switchAfter, 2)) {
            next.stable = language;
            // The observation that completes the switch is also the first agreement with the new
            // language.
            next.agreeingStreak = 1;
            next.conflictingCandidate.reset();
            next.conflictingCount = 0;
        } else {
            next.agreeingStreak = 0;
        }
    } else {
        // A different conflicting language starts over at 1: with en stable, ru then hi then ru
        // never reaches two in a row. The stable language stays, but its streak is lost.
        next.conflictingCandidate = language;
        next.conflictingCount = 1;
        next.agreeingStreak = 0;
    }
    return next;
}

// Returns the state on both sides of the observation so the caller can tell what changed.
std::pair<LocalWhisperTranscription::AutoLanguageState, LocalWhisperTranscription::AutoLanguageState>
LocalWhisperTranscription::recordAutoLanguage(const QString &chunkRoute, const QString &observed)
{
    AutoLanguageState before;
    // A route without an entry starts from the generation's hint as its stable language. With hint
    // en, a first ru is therefore a conflict and needs a second ru to take over.
    if (const auto found = m_autoLanguageStates.constFind(chunkRoute); found != m_autoLanguageStates.constEnd())
        before = *found;
    else
        before.stable = m_generationAutoLanguageHint;
    // Asks for about 30 seconds of agreeing chunks, but at least three: 5-second chunks need 6,
    // while 15-second chunks give 2 and are raised to 3. Chunk lengths below one second, including
    // zero, count as one, which caps the result at 30.
    const int settleAfter = std::max(3, int(std::ceil(30.0 / std::max(m_chunkSeconds, 1.0))));
    const AutoLanguageState after
        = updatedAutoLanguageState(before, observed, 2, settleAfter, Config::automaticTranscriptionLanguageCodes());
    m_autoLanguageStates.insert(chunkRoute, after);
    // True only on the transition, so a route that stays settled is not stored or logged again for
    // each chunk.
    if (!before.settled && after.settled) {
        m_settledAutoLanguages.insert(chunkRoute, *after.settled);
        qCInfo(Log::transcribe, "event=auto_language_settled route=%s language=%s after_chunks=%ld",
            qUtf8Printable(chunkRoute), qUtf8Printable(*after.settled), long(after.agreeingStreak));
    }
    return { before, after };
}

ScriptLetterCounts LocalWhisperTranscription::scriptLetterCounts(const QString &text)
{
    ScriptLetterCounts counts;
    for (const char32_t scalar : text.toUcs4()) {
        if (const std::optional<Script> script = Script::of(scalar))
            ++counts[*script];
    }
    return counts;
}

void LocalWhisperTranscription::observeEmittedScript(const QString &chunkRoute, const QString &text)
{
    if (text.isEmpty())
        return;
    const ScriptLetterCounts counts = scriptLetterCounts(text);
    // Returning early keeps the subscript below from creating an empty history entry for the
    // route.
    if (counts.isEmpty())
        return;
    addCounts(m_emittedScriptCounts[chunkRoute], counts);
}

// Only the multi setting gets a hint, and the hint is either ru or nothing.
std::optional<QString> LocalWhisperTranscription::fallbackAutoLanguageHint(
    const QString &configured, const QString &recentText)
{
    if (configured != u"multi"_s)
        return std::nullopt;
    int letters = 0;
    int cyrillic = 0;
    for (const char32_t scalar : recentText.toUcs4()) {
        if (!QChar::isLetter(scalar))
            continue;
        ++letters;
        if (isCyrillic(scalar))
            ++cyrillic;
    }
    // Short text is too weak as evidence. At exactly 40 letters, 18 Cyrillic ones meet the 0.45
    // share and 17 do not, so Russian mixed with a slight majority of other letters still
    // qualifies.
    if (letters < 40)
        return std::nullopt;
    if (double(cyrillic) >= 0.45 * double(letters))
        return u"ru"_s;
    return std::nullopt;
}

// Names a language only for Cyrillic and Devanagari. Any other leading script gives nullopt, the
// same answer as too few letters or no clear leader, so callers cannot tell these cases apart.
std::optional<QString> LocalWhisperTranscription::dominantScriptLanguage(
    const ScriptLetterCounts &letterCounts, int minimumLetters, double share)
{
    int total = 0;
    for (const int count : letterCounts)
        total += count;
    // The second test protects the division below when minimumLetters is zero or negative.
    if (total < minimumLetters || total <= 0)
        return std::nullopt;
    // Equal largest counts: the first script in case order wins.
    std::optional<Script> largest;
    for (const Script script : Script::allCases()) {
        if (letterCounts.value(script) > 0 && (!largest || letterCounts.value(script) > letterCounts.value(*largest)))
            largest = script;
    }
    // The share is inclusive: 24 of 40 letters passes at 0.6, 23 does not.
    if (!largest || double(letterCounts.value(*largest)) / double(total) < share)
        return std::nullopt;
    if (*largest == Script::cyrillic)
        return u"ru"_s;
    if (*largest == Script::devanagari)
        return u"hi"_s;
    return std::nullopt;
}

// Collects candidates without checking them; autoRecoveryRung later filters each against the
// supported languages and picks by priority.
LocalWhisperTranscription::AutoRecoveryLadder LocalWhisperTranscription::autoRecoveryLadder(
    const std::optional<QString> &chunkRoute, const std::optional<QString> &settled,
    const std::optional<QString> &established, bool currentDetectionIsUnsupported, const QString &droppedText) const
{
    const ScriptLetterCounts dropped = scriptLetterCounts(droppedText);
    ScriptLetterCounts merged = dropped;
    if (chunkRoute) {
        if (const auto history = m_emittedScriptCounts.constFind(*chunkRoute);
            history != m_emittedScriptCounts.constEnd())
            addCounts(merged, *history);
    }
    const int letters = letterCount(droppedText);
    // The dropped text speaks for itself as soon as it holds one letter. The route's history
    // stands in only when it holds none, so earlier Russian output cannot vouch for dropped Latin
    // text.
    const ScriptLetterCounts &evidence = letters >= 1 ? dropped : merged;
    bool abandon = false;
    // A minimum of 1 is enough to keep the ladder, whereas naming dominantScript below takes 40.
    // Five dropped Cyrillic letters thus keep the established language available, and only added
    // route history can lift the count to 40.
    if (currentDetectionIsUnsupported && (letters > 0 || !evidence.isEmpty()))
        abandon = !dominantScriptLanguage(evidence, 1, 0.6);

    AutoRecoveryLadder ladder;
    ladder.pinned = m_configuredLanguage;
    ladder.settled = settled;
    if (!abandon) {
        ladder.established = established;
        ladder.dominantScript = dominantScriptLanguage(merged, 40, 0.6);
        // The default needs a known route that has not yet spent it; without a route it is never
        // offered.
        if (chunkRoute && !m_defaultRecoverySpent.contains(*chunkRoute))
            ladder.appDefault = u"en"_s;
        return ladder;
    }
    // The detection named no supported language and the text is no Cyrillic or Devanagari:
    // only a confident reading of the text itself may name the retry language.
    if (letters >= 40 && m_recognizeLanguage) {
        const std::optional<RecognizedLanguage> recognized = m_recognizeLanguage(droppedText);
        if (recognized && recognized->confidence >= 0.9) {
            if (const std::optional<QString> code
                = acceptedAutoLanguage(recognized->language, Config::automaticTranscriptionLanguageCodes())) {
                ladder.dominantScript = code;
                // The established language returns only if the recognizer agrees with it. Both
                // rungs then hold the same code, and the choice is reported as established because
                // that rung comes first.
                if (established == code)
                    ladder.established = established;
            }
        }
    }
    return ladder;
}

std::optional<LocalWhisperTranscription::AutoRecovery> LocalWhisperTranscription::autoRecoveryRung(
    const AutoRecoveryLadder &ladder, const QSet<QString> &supportedLanguages)
{
    // Array order is the priority, and the first accepted candidate wins. The pointers refer into
    // ladder, which outlives the loop.
    const std::pair<AutoRecoveryRung, const std::optional<QString> *> rungs[] = {
        { AutoRecoveryRung::pinned, &ladder.pinned },
        { AutoRecoveryRung::settled, &ladder.settled },
        { AutoRecoveryRung::established, &ladder.established },
        { AutoRecoveryRung::dominantScript, &ladder.dominantScript },
        { AutoRecoveryRung::appDefault, &ladder.appDefault },
    };
    for (const auto &[rung, candidate] : rungs) {
        if (const std::optional<QString> code = acceptedAutoLanguage(*candidate, supportedLanguages))
            return AutoRecovery { *code, rung };
    }
    return std::nullopt;
}

std::optional<LocalWhisperTranscription::AutoRecovery> LocalWhisperTranscription::autoRecoveryLanguage(
    const QStringList &detected, const AutoRecoveryLadder &ladder, bool acceptedHasReliableSpeech,
    const QSet<QString> &supportedLanguages)
{
    if (detected.isEmpty())
        return std::nullopt;
    QStringList accepted;
    for (const QString &code : detected) {
        if (const std::optional<QString> language = acceptedAutoLanguage(code, supportedLanguages))
            accepted.append(*language);
    }
    // No detected language is usable, so every rung may supply the retry language.
    if (accepted.isEmpty())
        return autoRecoveryRung(ladder, supportedLanguages);
    // A supported detection outranks guesses from script or default, so only pinned, settled and
    // established may contradict it.
    AutoRecoveryLadder narrowed = ladder;
    narrowed.dominantScript.reset();
    narrowed.appDefault.reset();
    const std::optional<AutoRecovery> choice = autoRecoveryRung(narrowed, supportedLanguages);
    // A retry must offer something new. With ru detected and en established, en is returned unless
    // the accepted result has reliable speech; with en detected there is nothing to retry.
    if (!choice || acceptedHasReliableSpeech || accepted.contains(choice->language))
        return std::nullopt;
    return choice;
}

// --- Audio language detection -----------------------------------------------------------------

QCoro::Task<std::optional<std::pair<QString, double>>> LocalWhisperTranscription::detectOnActor(
    TaskContext context, QByteArray wav, std::optional<QString> streamID)
{
    using Answer = std::optional<std::pair<QString, double>>;
    if (m_isShutDown)
        throw CancellationError();
    const bool automatic = m_configuredLanguage == u"multi"_s;
    const std::optional<QString> chunkRoute = route(streamID);
    // A fresh detection restarts the route.
    if (automatic && streamID && chunkRoute) {
        m_autoLanguageStates.remove(*chunkRoute);
        m_routedAudioLanguages.remove(*chunkRoute);
    }
    const QList<float> samples = floatSamples(wav);
    // Clips under 16000 samples end here, before a generation is registered or a slot requested,
    // but after the route was reset.
    if (samples.size() < 16000)
        co_return Answer();
    registerGeneration(streamID);
    const std::optional<InferenceSlot> slot = co_await acquireInferenceSlot(context, streamID);
    if (!slot)
        co_return Answer();
    const std::optional<int> chunkGeneration = generation(streamID);
    // Each await can let other work run, so staleness is checked after waiting for the slot and
    // again after detection.
    if (isStale(chunkGeneration))
        co_return Answer();
    std::shared_ptr<WhisperPipeline> whisper = co_await preparedPipeline(context);
    const WhisperLanguageDetection detection = co_await whisper->detectLanguage(context, samples);
    if (m_isShutDown || isStale(chunkGeneration))
        co_return Answer();
    const auto logProbability = detection.logProbabilities.constFind(detection.language);
    // A missing, non-finite or positive log probability yields no answer; a positive one would
    // turn into a probability above 1.
    if (logProbability == detection.logProbabilities.constEnd() || !std::isfinite(*logProbability)
        || *logProbability > 0)
        co_return Answer();
    const double probability = std::exp(double(*logProbability));
    if (automatic && streamID && chunkRoute) {
        // Cleared a second time because entries may have been written during the awaits. A result
        // below 0.85 then leaves the route with no language: a log probability of -0.2 gives about
        // 0.82 and is returned but not routed.
        m_autoLanguageStates.remove(*chunkRoute);
        m_routedAudioLanguages.remove(*chunkRoute);
        if (probability >= 0.85) {
            if (const std::optional<QString> accepted
                = acceptedAutoLanguage(detection.language, Config::automaticTranscriptionLanguageCodes()))
                m_routedAudioLanguages.insert(*chunkRoute, *accepted);
        }
    }
    // The caller gets the detected code as it came, even when it is unsupported or was too weak to
    // route.
    co_return Answer(std::pair<QString, double>(detection.language, probability));
}

} // namespace velmora
