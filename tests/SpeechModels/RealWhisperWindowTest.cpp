// A live chunk's window on the published weights: the engine the app's factory builds decodes a
// chunk of real speech over its own seconds, and that window (the encoder over its frames, the
// decoder attending over its positions, no timestamp past its end) gives the float64 reference's
// tokens on the same frames, token for token.

#include "RealWhisperFixture.h"

#include "Platform/Compute/ComputeThreadPool.h"
#include "Platform/Whisper/WhisperDecoder.h"
#include "Platform/Whisper/WhisperMelFeatures.h"
#include "Platform/Whisper/WhisperModel.h"
#include "Platform/Whisper/WhisperTokenizer.h"
#include "support/NumpyReference.h"
#include "support/TestFiles.h"
#include "support/TestPaths.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdio>

namespace VELMORA_UNITY_ID {

using namespace Qt::StringLiterals;
using namespace velmora;

namespace {

// Relative to the tests' source folder: reference() reads it from there for the cache key and
// hands the same string to runNumpyScript.
const QString windowScript = u"Platform/Whisper/reference/whisper_window_reference.py"_s;

// A token list as one script argument: {7, 8, 9} becomes "7,8,9", and an empty list an empty
// string, which still holds its place among the positional arguments.
QString joined(const QList<int> &tokens)
{
    QStringList parts;
    for (const int token : tokens)
        parts.append(QString::number(token));
    return parts.join(u',');
}

// Holds a decoder of its own beside the app's engine, both on the model file that real installed.
// The test can so encode and decode one window directly, and then compare that with what the
// engine recorded.
class RealWhisperWindow : public testing::Test
{
protected:
    void SetUp() override
    {
        VELMORA_REQUIRE_SPEECH();
        if (!real.setUp(u"base"_s))
            VELMORA_SKIP_OR_FAIL("the model hub does not serve the Whisper model base");
        // Only after real.setUp() is there a path to open. The model, the tokenizer and the
        // decoder are then built in that order, since each takes what was made before it.
        file = whisper::WhisperModelFile::open(real.model().path);
        model = std::make_unique<whisper::WhisperModel>(file);
        tokenizer
            = std::make_unique<whisper::WhisperTokenizer>(file->vocabulary(), file->hyperparameters().vocabularySize);
        decoder = std::make_unique<whisper::WhisperDecoder>(*model, *tokenizer, &pool);
    }
    // GoogleTest runs this even when SetUp skipped or failed, so real may be torn down without a
    // model.
    void TearDown() override { real.tearDown(); }

    // The reference over the window's frames, cached per machine by everything it reads.
    std::optional<test::ReferenceDecode> reference(const QList<float> &samples,
        const whisper::WhisperDecoder::Window &window, const test::RealWhisperEngine::WindowAttempt &attempt)
    {
        // A changed input gives a new file name rather than a stale hit, so whatever comes to
        // influence the reference must be added to this key as well.
        QCryptographicHash key(QCryptographicHash::Sha256);
        const test::RealWhisperModel &published = real.model();
        key.addData(QString(published.repository + u'@' + published.revision + u'/' + published.name).toUtf8());
        // Both scripts are hashed by their content, though only windowScript is run here: an edit
        // to either one makes the reference be computed again.
        for (const QString &script : { windowScript, u"Platform/Whisper/reference/whisper_reference.py"_s }) {
            QFile code(test::testsSourceDir() + u'/' + script);
            if (!code.open(QIODevice::ReadOnly)) {
                ADD_FAILURE() << "the reference script is missing: " << script.toStdString();
                return std::nullopt;
            }
            key.addData(code.readAll());
        }
        // The float samples as they lie in memory. The same bytes are hashed and written as the
        // script's input, so the key describes exactly what the script reads.
        const QByteArray bytes(
            reinterpret_cast<const char *>(samples.constData()), samples.size() * qsizetype(sizeof(float)));
        key.addData(bytes);
        // The order is the script's positional one, after the model path and the sample file.
        // Tokens are joined by commas and the arguments by colons in the key, so two different
        // argument lists cannot hash as the same text.
        const QStringList arguments { QString::number(window.frames), QString::number(window.lastTimestamp),
            joined(attempt.initial), QString::number(attempt.sotIndex), QString::number(attempt.maxTokens) };
        key.addData(arguments.join(u':').toUtf8());
        const QString folder = test::modelCacheRoot() + u"/whisper/reference"_s;
        QDir().mkpath(folder);
        const QString cached = folder + u"/window-"_s + QString::fromLatin1(key.result().toHex()) + u".json"_s;
        if (!QFile::exists(cached)) {
            QTemporaryDir scratch;
            const QString input = scratch.filePath(u"samples.f32"_s);
            QFile out(input);
            if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size())
                return std::nullopt;
            // Closed before the script starts, so that no samples are still held in the write
            // buffer when it reads the file.
            out.close();
            // The process id keeps two test processes that miss the cache together from writing
            // into one file. The result gets its final name only once the script has succeeded, so
            // the exists() check above does not take a half-written file for a finished one.
            const QString written = cached + u".%1.part"_s.arg(QCoreApplication::applicationPid());
            // A failed move is no error if the cached file is there by now: another process made
            // it under the same key, hence from the same inputs.
            if (!test::runNumpyScript(
                    windowScript, QStringList { published.path, input } + arguments + QStringList { written })
                || (!test::moveIntoPlace(written, cached) && !QFile::exists(cached)))
                return std::nullopt;
        }
        return test::readReferenceDecode(cached);
    }

    // Declaration order matters: members are destroyed in reverse, so the decoder goes before the
    // tokenizer, model and pool it was given by reference or pointer.
    test::RealWhisperEngine real;
    compute::ComputeThreadPool pool { 2 };
    std::shared_ptr<const whisper::WhisperModelFile> file;
    std::unique_ptr<whisper::WhisperModel> model;
    std::unique_ptr<whisper::WhisperTokenizer> tokenizer;
    std::unique_ptr<whisper::WhisperDecoder> decoder;
};

} // namespace

TEST_F(RealWhisperWindow, aLiveChunkDecodedOverItsOwnSecondsMatchesTheReferenceTokenForToken)
{
    struct Case
    {
        const char *name;
        QString text;
        QString voice;
        int wordsPerMinute;
    };
    // The call's two voices, the far side's faster British one with numbers and names.
    const Case cases[] = {
        { "names", u"Please send the quarterly report to Maria Lopez before Friday."_s, u"en-us"_s, 160 },
        { "far side", u"Revenue came in at four point two million, about eleven percent above the forecast."_s,
            u"en-gb"_s, 175 },
    };
    LocalWhisperTranscription &engine = real.engine(u"en"_s);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        test::SpeechOptions options;
        options.voice = c.voice;
        options.wordsPerMinute = c.wordsPerMinute;
        options.padSeconds = 0.3;
        QString error;
        const QString path = test::SpeechFixture::make(c.text, options, &error);
        ASSERT_FALSE(path.isEmpty()) << error.toStdString();
        const std::vector<float> samples = test::SpeechFixture::readWav(path).samples;

        // The returned text is not needed; the call is made for the decode it leaves in the
        // recorder.
        real.transcribe(engine, test::wavBytes(samples), u"1:system"_s);
        const std::vector<test::RecordedDecode> decodes = real.recorder().take();
        // One decode means the chunk was not split, so the single window built below from frame 0
        // stands for all of it.
        ASSERT_EQ(decodes.size(), size_t(1));
        const test::RecordedDecode &decode = decodes.front();
        EXPECT_TRUE(decode.options.fitWindowToAudio) << "the live engine decodes on padded 30 s windows";

        // The window the decoder encodes for this chunk: its frames and the margin, at most half of 30 s.
        const auto mel = whisper::WhisperMelFeatures::compute(decode.samples.constData(), size_t(decode.samples.size()),
            file->melFilters(), file->hyperparameters().melBins, &pool);
        const whisper::WhisperDecoder::Window window = whisper::WhisperDecoder::windowAt(mel.contentFrames(), 0,
            model->inputFrames(), whisper::WhisperDecoder::fittedMargin(file->hyperparameters()));
        // A mel frame is 10 ms and a timestamp step 20 ms, so the last step is half the content
        // frames, rounded up: 301 frames give 151, which is 3.02 s.
        EXPECT_EQ(window.lastTimestamp, (mel.contentFrames() + 1) / 2);
        EXPECT_LE(window.frames, model->inputFrames() / 2);

        // Gives the language, the initial tokens and the token limit that the reference is run
        // with; its own text comes from the 30 s window and is only printed for comparison.
        const test::RealWhisperEngine::WindowAttempt attempt = real.firstAttempt(decode);
        whisper::WhisperDecodingOptions decoding;
        decoding.language = attempt.language;
        decoding.promptTokens = decode.options.promptTokens.value_or(QList<int>());
        decoding.sampleLength = decode.options.sampleLength;
        whisper::WhisperModel::AudioCache fitted;
        decoder->encodeWindow(mel, 0, window.frames, fitted);
        // The encoder halves the frames, so a window of 400 frames leaves 200 positions for the
        // decoder to attend over.
        ASSERT_EQ(fitted.length, window.frames / 2);
        const auto ours = decoder->decodeWindow(fitted, decoding, attempt.language, 0.0f, 0, {}, window.lastTimestamp);

        const std::optional<test::ReferenceDecode> expected = reference(decode.samples, window, attempt);
        ASSERT_TRUE(expected) << "no reference";
        QString tie;
        const QString difference = test::compareTokens(ours.tokens, *expected, &tie);
        EXPECT_TRUE(difference.isEmpty())
            << difference.toStdString() << "\n  runtime:   \"" << ours.text.toStdString() << "\"\n  reference: \""
            << real.decodeText(expected->tokens).toStdString() << '"';
        if (!tie.isEmpty())
            std::fprintf(stderr, "[window %s] %s\n", c.name, qUtf8Printable(tie));
        // Compared within a tolerance, since the runtime's arithmetic is less precise than the
        // float64 reference's.
        EXPECT_NEAR(ours.noSpeechProb, expected->noSpeechProb, 1e-3);
        // A timestamp token's distance from timestampBegin() is its time in 20 ms steps, the unit
        // of lastTimestamp.
        for (const int token : ours.tokens)
            if (tokenizer->isTimestamp(token))
                EXPECT_LE(token - tokenizer->timestampBegin(), window.lastTimestamp);

        // What the engine decoded is that window: its first segment opens our tokens.
        ASSERT_FALSE(decode.results.isEmpty());
        ASSERT_FALSE(decode.results.first().segments.isEmpty());
        // Only the opening is compared, as a segment holds part of the window's tokens. Were ours
        // shorter than the segment, mid() would return fewer tokens and the check would fail
        // rather than read past the end.
        const QList<int> &first = decode.results.first().segments.first().tokens;
        EXPECT_EQ(ours.tokens.mid(0, first.size()), first);
        std::fprintf(stderr, "[window %s] %d of %d frames: \"%s\" (30 s window: \"%s\")\n", c.name, window.frames,
            model->inputFrames(), qUtf8Printable(ours.text), qUtf8Printable(attempt.text));
    }
}

} // namespace VELMORA_UNITY_ID
