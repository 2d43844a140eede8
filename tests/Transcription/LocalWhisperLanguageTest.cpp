/*
 * Checks how the engine picks a language in its automatic mode, first through the static decision
 * functions and then through whole transcriptions. The engine tests queue one scripted answer per
 * expected decode, then read the recorded calls to see whether a chunk was decoded once or again,
 * and in which language. Language state belongs to a route within a generation, so the order of
 * chunks and the stream ID matter in each test. The runtime is shared by the engines of one test,
 * so call counts carry on from one engine to the next.
 */
#include "LocalWhisperEngineFixture.h"

#include "Config/Config.h"

#include <cmath>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace velmora::test;
using namespace Qt::StringLiterals;

namespace {

using State = LocalWhisperTranscription::AutoLanguageState;
using Results = QList<WhisperDecodingResult>;

// The same audio serves for all chunk lengths: the settling test varies chunkSeconds, not this
// buffer.
const QByteArray speech = makeWav(16000 * 6);

QSet<QString> supported()
{
    return Config::automaticTranscriptionLanguageCodes();
}

// Feeds the languages one by one through the state update, starting from an empty state. The fixed
// 2 is the number of agreeing chunks that switches the language; settleAfter is the streak that
// settles it.
State observe(const QStringList &languages, int settleAfter = 5)
{
    State state;
    for (const QString &language : languages)
        state = LocalWhisperTranscription::updatedAutoLanguageState(state, language, 2, settleAfter, supported());
    return state;
}

ScriptedPipeline::Answer answering(Results results)
{
    return [results](const QList<float> &, const WhisperDecodingOptions &) { return results; };
}

// Exactly 50 letters with no spaces, so left(n) gives exactly n Cyrillic letters for the threshold
// cases.
const QString cyrillic50 = u"приветвсемсегодняобсуждаембюджетнаследующийквартал"_s.left(50);

} // namespace

TEST(LocalWhisperAutoLanguage, statesSwitchAfterTwoAgreeingChunksAndSettleOnAStreak)
{
    EXPECT_EQ(observe({ u"en"_s }), (State { u"en"_s, {}, 0, 1, {} }));
    // A deviating chunk becomes the candidate with a count of 1 and sets the streak of the current
    // language back to 0.
    EXPECT_EQ(observe({ u"en"_s, u"fr"_s }), (State { u"en"_s, u"fr"_s, 1, 0, {} }));
    // Returning to en drops the candidate, but the streak starts again at 1 instead of resuming.
    EXPECT_EQ(observe({ u"en"_s, u"fr"_s, u"en"_s }), (State { u"en"_s, {}, 0, 1, {} }));
    // The second fr makes the switch, and the new language starts with a streak of 1, not 2.
    EXPECT_EQ(observe({ u"en"_s, u"fr"_s, u"fr"_s }), (State { u"fr"_s, {}, 0, 1, {} }));
    // An unsupported language leaves the state untouched: it neither becomes a candidate nor
    // breaks the streak.
    EXPECT_EQ(observe({ u"en"_s, u"zh"_s }), observe({ u"en"_s }));
    // A region tag counts as its base language, so these three chunks form one streak of 3.
    EXPECT_EQ(observe({ u"EN-gb"_s, u"en"_s, u"en"_s }, 3).settled, u"en"_s);
    EXPECT_EQ(observe({ u"en"_s }, 1).settled, u"en"_s);
    const State settled = observe({ u"ru"_s, u"ru"_s, u"ru"_s }, 3);
    // Once settled, the state is frozen: even two agreeing chunks in fr, enough to switch before,
    // change nothing.
    EXPECT_EQ(observe({ u"ru"_s, u"ru"_s, u"ru"_s, u"fr"_s, u"fr"_s }, 3), settled);

    EXPECT_EQ(LocalWhisperTranscription::acceptedAutoLanguage(u"EN-gb"_s, supported()), u"en"_s);
    // Empty parts before the first hyphen are skipped, so the code is found even behind a leading
    // separator.
    EXPECT_EQ(LocalWhisperTranscription::acceptedAutoLanguage(u"-ru"_s, supported()), u"ru"_s);
    EXPECT_EQ(LocalWhisperTranscription::acceptedAutoLanguage(u"zh-Hans"_s, supported()), std::nullopt);
    EXPECT_EQ(LocalWhisperTranscription::acceptedAutoLanguage(std::nullopt, supported()), std::nullopt);
}

TEST_F(LocalWhisperEngineTest, aRouteSettlesAfterAboutThirtySecondsAndIsThenDecodedInItsLanguage)
{
    // Five chunks of 6 seconds and fifteen of 2 seconds both make 30 seconds. Two chunks of 15
    // would make 30 as well, yet three are expected, so a short streak isn't enough however long
    // its chunks are.
    for (const auto &[seconds, chunks] : { std::pair { 6.0, 5 }, { 2.0, 15 }, { 15.0, 3 } }) {
        chunkSeconds = seconds;
        Engine &whisper = engine({ .language = u"multi"_s });
        // Earlier rounds of the loop left their calls in the shared pipeline, so the count is
        // taken relative to this point.
        const int callsBefore = int(runtime->pipeline->calls.size());
        for (int chunk = 1; chunk < chunks; ++chunk)
            transcribe(whisper, speech, u"1:mic"_s);
        // One chunk short of the limit nothing is reported yet.
        EXPECT_TRUE(runAsync(whisper.takeSettledAutoLanguages(TaskContext())).isEmpty()) << seconds;
        transcribe(whisper, speech, u"1:mic"_s);
        EXPECT_EQ(runAsync(whisper.takeSettledAutoLanguages(TaskContext())),
            (QHash<QString, QString> { { u"mic"_s, u"en"_s } }))
            << seconds;
        // Taking the settled languages also removes them, so a second call reports nothing,
        // although the route itself stays settled.
        EXPECT_TRUE(runAsync(whisper.takeSettledAutoLanguages(TaskContext())).isEmpty());
        // The chunk that completed the streak was itself still decoded with detection; only the
        // next one is pinned.
        EXPECT_TRUE(runtime->pipeline->calls.constLast().detectLanguage);
        transcribe(whisper, speech, u"1:mic"_s);
        EXPECT_EQ(runtime->pipeline->calls.constLast().language, u"en"_s);
        EXPECT_FALSE(runtime->pipeline->calls.constLast().detectLanguage);
        // One decode for each chunk, plus the pinned one: settling costs no extra decode.
        EXPECT_EQ(runtime->pipeline->calls.size(), callsBefore + chunks + 1);
        // A new generation forgets it.
        transcribe(whisper, speech, u"2:mic"_s);
        EXPECT_TRUE(runtime->pipeline->calls.constLast().detectLanguage);
    }
}

TEST_F(LocalWhisperEngineTest, aConfidentAudioDetectionRoutesTheRoutesNextChunkOnly)
{
    Engine &whisper = engine({ .language = u"multi"_s });
    // Audio this short is turned away before the pipeline is asked, which the detection count of 0
    // confirms.
    EXPECT_EQ(runAsync(whisper.detectAudioLanguage(TaskContext(), makeWav(14400), u"1:mic"_s)), std::nullopt);
    EXPECT_EQ(runtime->pipeline->detections, 0);

    // The pipeline reports natural logarithms, so log(0.9) must come back as a probability of 0.9.
    runtime->pipeline->detection = { u"ru"_s, { { u"ru"_s, float(std::log(0.9)) }, { u"en"_s, -3.0f } } };
    const auto detected = runAsync(whisper.detectAudioLanguage(TaskContext(), speech, u"1:mic"_s));
    ASSERT_TRUE(detected.has_value());
    EXPECT_EQ(detected->first, u"ru"_s);
    EXPECT_NEAR(detected->second, 0.9, 1e-6);
    transcribe(whisper, speech, u"1:mic"_s);
    EXPECT_EQ(runtime->pipeline->calls.constLast().language, u"ru"_s);
    // The first chunk used the detected language up; this one goes back to automatic detection.
    transcribe(whisper, speech, u"1:mic"_s);
    EXPECT_EQ(runtime->pipeline->calls.constLast().language, std::nullopt);

    // At 0.8 the detection is too unsure to route the next chunk, where 0.9 was enough.
    runtime->pipeline->detection = { u"ru"_s, { { u"ru"_s, float(std::log(0.8)) } } };
    runAsync(whisper.detectAudioLanguage(TaskContext(), speech, u"1:mic"_s));
    transcribe(whisper, speech, u"1:mic"_s);
    EXPECT_EQ(runtime->pipeline->calls.constLast().language, std::nullopt);

    // A detection without a usable probability answers nothing.
    runtime->pipeline->detection = { u"ru"_s, { { u"en"_s, -0.1f } } };
    EXPECT_EQ(runAsync(whisper.detectAudioLanguage(TaskContext(), speech, u"1:mic"_s)), std::nullopt);
}

TEST(LocalWhisperAutoLanguage, fallbackHintNeedsFortyLettersMostlyCyrillic)
{
    const QString latin(40, u'a');
    // Digits and spaces don't count: the text is 45 characters long but has only 39 letters, one
    // below the minimum.
    EXPECT_EQ(LocalWhisperTranscription::fallbackAutoLanguageHint(u"multi"_s, cyrillic50.left(39) + u" 12345"_s),
        std::nullopt);
    // The cut lies between 17 and 18 Cyrillic letters out of 40: 18/40 = 0.45 gives ru, 17/40 =
    // 0.425 gives nothing. Cyrillic therefore doesn't have to be the majority.
    EXPECT_EQ(
        LocalWhisperTranscription::fallbackAutoLanguageHint(u"multi"_s, cyrillic50.left(18) + latin.left(22)), u"ru"_s);
    EXPECT_EQ(LocalWhisperTranscription::fallbackAutoLanguageHint(u"multi"_s, cyrillic50.left(17) + latin.left(23)),
        std::nullopt);
    // With a pinned language there is no hint, however clear the script is.
    EXPECT_EQ(LocalWhisperTranscription::fallbackAutoLanguageHint(u"en"_s, cyrillic50), std::nullopt);
}

TEST(LocalWhisperAutoLanguage, ladderRungsAndTheDominantScript)
{
    using Ladder = LocalWhisperTranscription::AutoRecoveryLadder;
    using Rung = LocalWhisperTranscription::AutoRecoveryRung;
    // Rungs are tried from left to right. "multi" is not a language to decode in and the second is
    // empty, so the third, de, wins although ru and en are filled in too.
    const Ladder ladder { u"multi"_s, std::nullopt, u"de"_s, u"ru"_s, u"en"_s };
    EXPECT_EQ(LocalWhisperTranscription::autoRecoveryRung(ladder, supported()),
        (LocalWhisperTranscription::AutoRecovery { u"de"_s, Rung::established }));
    // A detection in a supported language only retries on the first three rungs, and not in itself.
    EXPECT_EQ(LocalWhisperTranscription::autoRecoveryLanguage(
                  { u"fr"_s }, Ladder { {}, {}, {}, u"ru"_s, u"en"_s }, false, supported()),
        std::nullopt);
    // The search doesn't go on past the chosen rung: de equals the detection, so the result is no
    // retry rather than ru or en.
    EXPECT_EQ(LocalWhisperTranscription::autoRecoveryLanguage({ u"de"_s }, ladder, false, supported()), std::nullopt);
    // This call and the next differ only in the third argument: true suppresses the retry, false
    // gives de.
    EXPECT_EQ(LocalWhisperTranscription::autoRecoveryLanguage({ u"fr"_s }, ladder, true, supported()), std::nullopt);
    EXPECT_EQ(
        LocalWhisperTranscription::autoRecoveryLanguage({ u"fr"_s }, ladder, false, supported())->language, u"de"_s);
    EXPECT_EQ(LocalWhisperTranscription::autoRecoveryLanguage({}, ladder, false, supported()), std::nullopt);

    using Script = PinnedLanguageMonitor::Script;
    // Both limits are inclusive or passed here: 30 + 10 letters reach the minimum of 40, and 30/40
    // = 0.75 is above the share of 0.6. With one Latin letter fewer the total is 39 and there is
    // no answer.
    EXPECT_EQ(
        LocalWhisperTranscription::dominantScriptLanguage({ { Script::cyrillic, 30 }, { Script::latin, 10 } }, 40, 0.6),
        u"ru"_s);
    EXPECT_EQ(
        LocalWhisperTranscription::dominantScriptLanguage({ { Script::cyrillic, 30 }, { Script::latin, 9 } }, 40, 0.6),
        std::nullopt);
    EXPECT_EQ(LocalWhisperTranscription::dominantScriptLanguage({ { Script::devanagari, 5 } }, 1, 0.6), u"hi"_s);
    // Latin script is shared by many languages, so it names none even when it is the only script.
    EXPECT_EQ(LocalWhisperTranscription::dominantScriptLanguage({ { Script::latin, 50 } }, 1, 0.6), std::nullopt);
    // 20 of 40 is a share of 0.5, below 0.6, so neither script dominates.
    EXPECT_EQ(
        LocalWhisperTranscription::dominantScriptLanguage({ { Script::cyrillic, 20 }, { Script::latin, 20 } }, 1, 0.6),
        std::nullopt);
}

TEST_F(LocalWhisperEngineTest, anUnsupportedDetectionWithCyrillicTextIsRetriedInRussian)
{
    Engine &whisper = engine({ .language = u"multi"_s });
    // The detected ko is unsupported, so its text is never returned; its 50 Cyrillic letters only
    // serve to choose ru for the second decode.
    runtime->pipeline->answers = { answering({ result(u"ko"_s, { segment(cyrillic50, -0.6f) }) }),
        answering({ result(u"ru"_s, { segment(u"привет всем, начнём"_s, -0.3f) }) }) };
    EXPECT_EQ(transcribe(whisper, speech, u"1:mic"_s), u"привет всем, начнём"_s);
    ASSERT_EQ(runtime->pipeline->calls.size(), 2);
    EXPECT_EQ(runtime->pipeline->calls[1].language, u"ru"_s);
    EXPECT_FALSE(runtime->pipeline->calls[1].detectLanguage);
}

TEST_F(LocalWhisperEngineTest, unsupportedLatinTextIsRetriedOnlyWhenTheTextRecognizerIsSure)
{
    const QString spanish = u"hola a todos hoy hablamos del presupuesto para el trimestre"_s;
    for (const double confidence : { 0.95, 0.85 }) {
        recognition = LocalWhisperTranscription::RecognizedLanguage { u"es"_s, confidence };
        // A new engine for each confidence keeps the route state of the first round out of the
        // second.
        Engine &whisper = engine({ .language = u"multi"_s });
        const int before = int(runtime->pipeline->calls.size());
        runtime->pipeline->answers = { answering({ result(u"ko"_s, { segment(spanish, -0.6f) }) }),
            answering({ result(u"es"_s, { segment(spanish, -0.3f) }) }) };
        const QString text = transcribe(whisper, speech, u"1:mic"_s);
        if (confidence > 0.9) {
            EXPECT_EQ(text, spanish);
            EXPECT_EQ(runtime->pipeline->calls.constLast().language, u"es"_s);
        } else {
            // An unsure recognizer means no second decode at all, not even in English, and the
            // chunk yields no text. The second scripted answer is then still queued and is
            // cleared.
            EXPECT_EQ(text, QString());
            EXPECT_EQ(runtime->pipeline->calls.size(), before + 1);
            runtime->pipeline->answers.clear();
        }
        // The recognizer is asked in both rounds, with the text of the rejected decode.
        EXPECT_EQ(recognized.constLast(), spanish);
    }
}

TEST_F(LocalWhisperEngineTest, theEnglishDefaultRetryIsSpentOncePerRouteAndGeneration)
{
    Engine &whisper = engine({ .language = u"multi"_s });
    // Text without letters gives neither a script nor a language to go by, which leaves only the
    // English default.
    const Results noLetters { result(u"ko"_s, { segment(u"..."_s, -0.6f) }) };
    const Results english { result(u"en"_s, { segment(u"fine by me then"_s, -0.3f) }) };
    runtime->pipeline->answers = { answering(noLetters), answering(english), answering(noLetters) };
    EXPECT_EQ(transcribe(whisper, speech, u"1:mic"_s), u"fine by me then"_s);
    EXPECT_EQ(runtime->pipeline->calls.constLast().language, u"en"_s);
    // The route has used up its default retry, so the third call is this chunk's only decode and
    // its text is dropped.
    EXPECT_EQ(transcribe(whisper, speech, u"1:mic"_s), QString());
    EXPECT_EQ(runtime->pipeline->calls.size(), 3);

    // Six Cyrillic letters are too few for the script rung: the default retry, on another route.
    runtime->pipeline->answers
        = { answering({ result(u"ko"_s, { segment(u"привет"_s, -0.6f) }) }), answering(english) };
    EXPECT_EQ(transcribe(whisper, speech, u"1:system"_s), u"fine by me then"_s);
    EXPECT_EQ(runtime->pipeline->calls.constLast().language, u"en"_s);
}

TEST_F(LocalWhisperEngineTest, noRetryWhenTheOnlyCandidateIsTheDetectedLanguage)
{
    Engine &whisper = engine({ .language = u"multi"_s, .autoLanguageHint = u"de"_s });
    // The hint de is the only candidate and equals the detection, so decoding again could bring
    // nothing new; the weak result is simply dropped.
    runtime->pipeline->answers = { answering({ result(u"de"_s, { segment(u"ja"_s, -0.8f) }) }) };
    EXPECT_EQ(transcribe(whisper, speech, u"1:mic"_s), QString());
    EXPECT_EQ(runtime->pipeline->calls.size(), 1);
}

TEST_F(LocalWhisperEngineTest, anEstablishedLanguageHoldsAgainstOneDeviatingChunk)
{
    // The hint makes en the established language from the first chunk on, after its region is
    // removed.
    Engine &whisper = engine({ .language = u"multi"_s, .autoLanguageHint = u"EN-gb"_s });
    const Results french { result(u"fr"_s, { segment(u"nous allons livrer vendredi"_s, -0.40f) }) };
    // At -0.45 this is slightly worse than the French -0.40 and still wins: the established
    // language is given some margin. The -0.9 of the next one is far outside it.
    const Results englishBetter { result(u"en"_s, { segment(u"we are going to ship friday"_s, -0.45f) }) };
    const Results englishWorse { result(u"en"_s, { segment(u"no allons leaver vendor day"_s, -0.9f) }) };

    runtime->pipeline->answers = { answering(french), answering(englishBetter) };
    EXPECT_EQ(transcribe(whisper, speech, u"1:mic"_s), u"we are going to ship friday"_s);
    EXPECT_EQ(runtime->pipeline->calls.constLast().language, u"en"_s);

    // The second French chunk in a row switches the route and is kept as French.
    runtime->pipeline->answers = { answering(french), answering(englishWorse) };
    EXPECT_EQ(transcribe(whisper, speech, u"1:mic"_s), u"nous allons livrer vendredi"_s);
    // Two decodes for the first chunk and one for this: the switch happens before a retry is
    // considered, so the queued English answer stays unused and is cleared below.
    EXPECT_EQ(runtime->pipeline->calls.size(), 3);
    runtime->pipeline->answers.clear();

    // Now French is established; an English chunk re-decoded worse keeps the detected decode.
    runtime->pipeline->answers = { answering({ result(u"en"_s, { segment(u"see you all next week"_s, -0.3f) }) }),
        answering({ result(u"fr"_s, { segment(u"si vous oll"_s, -0.9f) }) }) };
    EXPECT_EQ(transcribe(whisper, speech, u"1:mic"_s), u"see you all next week"_s);
    EXPECT_EQ(runtime->pipeline->calls.constLast().language, u"fr"_s);
}

} // namespace VELMORA_UNITY_ID
