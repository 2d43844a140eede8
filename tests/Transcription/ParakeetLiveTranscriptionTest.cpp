/*
 * Runs the live transcription engine against a scripted toolkit, so nothing real is downloaded or
 * decoded, and checks which decoder context each chunk is read from. The scripted recognizer
 * numbers its contexts and puts that number into the answer, so comparing strings shows whether a
 * chunk carried on from an earlier one. Calls pass from the engine through a runtime to the
 * toolkit, whose fields count downloads, loads and contexts, keep the language hints and say how
 * many of the next loads or decodes are to throw.
 */
#include "Transcription/ParakeetLiveTranscription.h"
#include "Platform/ParakeetToolkit.h"
#include "Transcription/ParakeetRuntime.h"
#include "Transcription/RussianCaptionDriftGuard.h"

#include "ScriptedWhisperRuntime.h"
#include "support/RunAsync.h"

#include <gtest/gtest.h>

#include <atomic>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace velmora::test;
using namespace Qt::StringLiterals;

namespace {

// A decoding context that says which context it is and how many chunks it has seen.
struct CountingState final : ParakeetDecoderState
{
    int id = 0;
    int chunks = 0;
};

// A toolkit whose recognizer answers "context <id> chunk <n>" so a test can follow each stream's
// context; loads and decodes can be made to fail.
class ScriptedToolkit final : public ParakeetToolkit
{
public:
    class Recognizer final : public ParakeetRecognizer
    {
    public:
        explicit Recognizer(ScriptedToolkit &toolkit)
            : m_toolkit(toolkit)
        { }
        // Only whether models arrived is kept, which lets transcribe refuse a decode that comes
        // before a load.
        void loadModels(std::shared_ptr<ParakeetModels> models) override { m_loaded = models != nullptr; }
        std::shared_ptr<const ParakeetDecoderState> makeDecoderState(int decoderLayers) override
        {
            m_toolkit.decoderLayers = decoderLayers;
            auto state = std::make_shared<CountingState>();
            // The count is raised first, so contexts start at 1. It lives in the toolkit, so
            // numbering goes on across recognizers.
            state->id = ++m_toolkit.statesMade;
            return state;
        }
        ParakeetDecodeResult transcribe(const QList<float> &samples, const ParakeetDecoderState &state,
            const std::optional<QString> &languageHint) override
        {
            if (!m_loaded)
                throw ParakeetToolkitError(u"no models"_s);
            // Recorded before the scripted failure, so a failed decode leaves a hint too.
            m_toolkit.hints.append(languageHint);
            if (m_toolkit.failDecodes > 0) {
                // Each failure uses up one of the count: with 2 set, two decodes throw and the
                // third answers.
                --m_toolkit.failDecodes;
                throw ParakeetToolkitError(u"decode failed"_s);
            }
            // The given state is copied, not changed, so only the returned context moves on. The
            // cast needs a state made by this toolkit. A fresh context 1 with 0 chunks answers
            // "chunk 1"; reading on from the returned state would answer "chunk 2".
            auto next = std::make_shared<CountingState>(static_cast<const CountingState &>(state));
            ++next->chunks;
            return { u"context %1 chunk %2 (%3 samples)"_s.arg(next->id).arg(next->chunks).arg(samples.size()), next };
        }

    private:
        // The toolkit must outlive the recognizers it makes.
        ScriptedToolkit &m_toolkit;
        bool m_loaded = false;
    };

    QString downloadModels(const ParakeetModelOptions &options) override
    {
        ++downloads;
        requested = options;
        return u"/toolkit/parakeet-v3"_s;
    }
    std::shared_ptr<ParakeetModels> loadModels(const QString &directory, const ParakeetModelOptions &) override
    {
        // Counted before the failure check, so one failed and one good load give 2.
        ++loads;
        if (failLoads > 0) {
            --failLoads;
            throw ParakeetToolkitError(u"load failed"_s);
        }
        loadedFrom = directory;
        return std::make_shared<ParakeetModels>();
    }
    std::unique_ptr<ParakeetRecognizer> makeRecognizer() override { return std::make_unique<Recognizer>(*this); }

    // Written on the runtime's thread, read by the test after each awaited call.
    std::atomic<int> downloads = 0;
    std::atomic<int> loads = 0;
    std::atomic<int> failLoads = 0;
    std::atomic<int> failDecodes = 0;
    int statesMade = 0;
    int decoderLayers = 0;
    ParakeetModelOptions requested;
    QString loadedFrom;
    QList<std::optional<QString>> hints;
};

class ParakeetTest : public ::testing::Test
{
protected:
    QString transcribe(
        ParakeetLiveTranscription &engine, std::optional<QString> streamID, const QByteArray &wav = makeWav(1600))
    {
        return runAsync(engine.transcribe(TaskContext(), wav, std::move(streamID)));
    }
    // Takes the base service, so the same call can drive the engine itself or a wrapper around it.
    QString transcribeAt(TranscriptionService &service, const QString &streamID, std::optional<qint64> startSample,
        const QByteArray &wav = makeWav(1600))
    {
        return runAsync(service.transcribeAt(TaskContext(), wav, streamID, startSample));
    }

    // Members are built in the order they are declared: the runtime takes the toolkit and the
    // engine takes the runtime, so this order must stay.
    std::shared_ptr<ScriptedToolkit> toolkit = std::make_shared<ScriptedToolkit>();
    std::shared_ptr<ParakeetRuntime> runtime = std::make_shared<ParakeetRuntime>(toolkit);
    ParakeetLiveTranscription engine { u"en"_s, runtime };
};

} // namespace

TEST_F(ParakeetTest, emptyOrUnreadableChunksAnswerNothingWithoutLoadingTheModel)
{
    // Three chunks without audio: no bytes, 20 bytes that carry no RIFF header, and a WAV of zero
    // samples.
    for (const QByteArray &wav : { QByteArray(), QByteArray(20, '\1'), makeWav(0) })
        EXPECT_EQ(transcribe(engine, u"1:mic"_s, wav), QString());
    EXPECT_EQ(toolkit->downloads, 0);
    EXPECT_FALSE(runAsync(runtime->isLoaded(TaskContext())));
}

TEST_F(ParakeetTest, loadsOnceAndDecodesEveryChunkFromAFreshContext)
{
    EXPECT_EQ(transcribe(engine, u"1:mic"_s), u"context 1 chunk 1 (1600 samples)"_s);
    EXPECT_EQ(transcribe(engine, u"1:system"_s), u"context 2 chunk 1 (1600 samples)"_s);
    // The same stream as the first call gets context 3 at chunk 1, so nothing was kept for it.
    EXPECT_EQ(transcribe(engine, u"1:mic"_s), u"context 3 chunk 1 (1600 samples)"_s);
    EXPECT_EQ(transcribe(engine, std::nullopt), u"context 4 chunk 1 (1600 samples)"_s);
    // A second engine on the same runtime goes on at context 5 while the load count below stays 1,
    // so the loaded model belongs to the runtime.
    ParakeetLiveTranscription other(u"en"_s, runtime);
    EXPECT_EQ(runAsync(other.transcribe(TaskContext(), makeWav(800))), u"context 5 chunk 1 (800 samples)"_s);

    EXPECT_EQ(toolkit->downloads, 1);
    EXPECT_EQ(toolkit->loads, 1);
    EXPECT_EQ(toolkit->requested, (ParakeetModelOptions { 3, 8 }));
    EXPECT_EQ(toolkit->loadedFrom, u"/toolkit/parakeet-v3"_s);
    EXPECT_EQ(toolkit->decoderLayers, 2);
}

// A chunk that continues the audio of the one before (the live chunker's seam at a pause), one in
// its overlap, one after a gap: each is read from a fresh context, also through the drift guard.
TEST_F(ParakeetTest, noChunkReadsOnFromTheContextOfTheOneBefore)
{
    struct Case
    {
        const char *name;
        // Sample positions where each chunk starts. The first covers samples 0 to 1599, so 1600
        // continues it, 1200 overlaps it by 400 and 1760 leaves a gap of 160.
        std::optional<qint64> firstAt, secondAt;
        bool throughWrapper = false;
    };
    const Case cases[] = {
        { "continues", 0, 1600 },
        { "continues, through the drift guard", 0, 1600, true },
        { "overlaps", 0, 1600 - 400 },
        { "after a gap", 0, 1600 + 160 },
        { "neither has a place", std::nullopt, std::nullopt },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A new toolkit restarts the numbering, so each case expects contexts 1 and 2.
        auto freshToolkit = std::make_shared<ScriptedToolkit>();
        auto parakeet
            = std::make_shared<ParakeetLiveTranscription>(u"ru"_s, std::make_shared<ParakeetRuntime>(freshToolkit));
        // The same engine fills both places, so whichever the guard asks, the same toolkit counts
        // it. An extra decode by the guard would shift the numbers.
        RussianCaptionDriftGuardTranscription guard(parakeet, parakeet, u"ru"_s, {});
        // The cast gives both branches the base type, so this is a reference to one of two living
        // objects and not a copy.
        TranscriptionService &service = c.throughWrapper ? static_cast<TranscriptionService &>(guard) : *parakeet;
        EXPECT_EQ(transcribeAt(service, u"4:system"_s, c.firstAt), u"context 1 chunk 1 (1600 samples)"_s);
        EXPECT_EQ(transcribeAt(service, u"4:system"_s, c.secondAt), u"context 2 chunk 1 (1600 samples)"_s);
    }
}

TEST_F(ParakeetTest, aFailedDecodeLeavesTheNextChunkToDecode)
{
    EXPECT_EQ(transcribe(engine, u"2:mic"_s), u"context 1 chunk 1 (1600 samples)"_s);
    // The context is made before the decode, so the two failures use up 2 and 3 and the next good
    // chunk gets 4.
    toolkit->failDecodes = 2;
    EXPECT_THROW(transcribe(engine, u"2:mic"_s), ParakeetToolkitError);
    EXPECT_THROW(transcribe(engine, u"2:system"_s), ParakeetToolkitError);
    EXPECT_EQ(transcribe(engine, u"2:mic"_s), u"context 4 chunk 1 (1600 samples)"_s);
}

TEST_F(ParakeetTest, failedLoadLeavesTheRuntimeUnloadedAndTheNextChunkTriesAgain)
{
    toolkit->failLoads = 1;
    EXPECT_THROW(transcribe(engine, u"1:mic"_s), ParakeetToolkitError);
    EXPECT_FALSE(runAsync(runtime->isLoaded(TaskContext())));
    // The failed load came before any context was made, so the retry still gets number 1.
    EXPECT_EQ(transcribe(engine, u"1:mic"_s), u"context 1 chunk 1 (1600 samples)"_s);
    EXPECT_EQ(toolkit->loads, 2);
    EXPECT_TRUE(runAsync(runtime->isLoaded(TaskContext())));
}

TEST_F(ParakeetTest, theCallLanguageNeverReachesTheModel)
{
    auto otherToolkit = std::make_shared<ScriptedToolkit>();
    ParakeetLiveTranscription german(u"de"_s, runtime);
    ParakeetLiveTranscription english(u"en"_s, std::make_shared<ParakeetRuntime>(otherToolkit));
    EXPECT_EQ(german.language(), u"de"_s);
    // Each runtime has its own toolkit, so both chunks are read from a context 1 and the texts can
    // be equal.
    EXPECT_EQ(transcribe(german, u"1:mic"_s), transcribe(english, u"1:mic"_s));
    EXPECT_EQ(toolkit->hints, QList<std::optional<QString>> { std::nullopt });
    EXPECT_EQ(otherToolkit->hints, QList<std::optional<QString>> { std::nullopt });
}

TEST(ParakeetLanguages, coverTheTwentyFiveEuropeanCodes)
{
    const QSet<QString> &languages = ParakeetLiveTranscription::supportedLanguages();
    // The count alone would miss one code swapped for another, so four members and one outsider
    // are looked up as well.
    EXPECT_EQ(languages.size(), 25);
    for (const QString &code : { u"en"_s, u"ru"_s, u"uk"_s, u"mt"_s })
        EXPECT_TRUE(languages.contains(code)) << code.toStdString();
    EXPECT_FALSE(languages.contains(u"ja"_s));
}

} // namespace VELMORA_UNITY_ID
