// The on-device engine on the published Whisper weights, as a call uses it: real speech chunked as
// the live tracks are, each decode checked token for token against the float64 reference on the
// same weights and samples, the text's word error rate against what was spoken bounded by the
// reference's own, and silence and noise left without text.

#include "RealWhisperFixture.h"

#include "Audio/AudioChunkBuffer.h"
#include "Config/Config.h"
#include "Platform/Audio/AudioBuffer.h"
#include "Transcription/ChunkStitcher.h"
#include "support/SpokenSeams.h"

#include <QFile>

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <memory>
#include <random>

namespace VELMORA_UNITY_ID {

using namespace Qt::StringLiterals;
using namespace velmora;

namespace {

struct SpokenCase
{
    const char *name;
    QString text;
    QString voice;
    int wordsPerMinute;
    QString language; // the engine's setting
};

std::vector<float> spoken(const SpokenCase &c, double pad = 0.3)
{
    test::SpeechOptions options;
    options.voice = c.voice;
    options.wordsPerMinute = c.wordsPerMinute;
    options.padSeconds = pad;
    options.dither = false;
    QString error;
    const QString path = test::SpeechFixture::make(c.text, options, &error);
    EXPECT_FALSE(path.isEmpty()) << error.toStdString();
    return test::SpeechFixture::readWav(path).samples;
}

// Each decode the engine ran, against the reference: the same tokens but at a near-tie, which is
// named. Returns the reference's text of every decode, in order.
QStringList checkAgainstReference(
    test::RealWhisperEngine &real, const std::vector<test::RecordedDecode> &decodes, const std::string &label)
{
    QStringList texts;
    for (size_t i = 0; i < decodes.size(); ++i) {
        SCOPED_TRACE(label + " decode " + std::to_string(i));
        const auto attempt = real.firstAttempt(decodes[i]);
        const std::optional<test::ReferenceDecode> reference = real.reference(decodes[i], attempt);
        if (!reference) {
            ADD_FAILURE() << "no reference";
            continue;
        }
        QString tie;
        const QString difference = test::compareTokens(attempt.tokens, *reference, &tie);
        EXPECT_TRUE(difference.isEmpty())
            << difference.toStdString() << "\n  runtime:   \"" << attempt.text.toStdString() << "\"\n  reference: \""
            << real.decodeText(reference->tokens).toStdString() << '"';
        if (!tie.isEmpty())
            std::fprintf(stderr, "[%s decode %zu] %s\n", label.c_str(), i, qUtf8Printable(tie));
        texts.append(real.decodeText(reference->tokens));
    }
    return texts;
}

void report(const std::string &label, double engine, double reference)
{
    std::fprintf(stderr, "[word error rate] %s: engine %.1f %%, reference %.1f %%\n", label.c_str(), engine * 100,
        reference * 100);
}

class RealWhisper : public testing::TestWithParam<const char *>
{
protected:
    // One hub, home and library a model for the suite: the first test's engine downloads,
    // verifies and loads the model as a user's first call does, the others find it installed.
    static std::map<std::string, std::unique_ptr<test::RealWhisperEngine>> &models()
    {
        static std::map<std::string, std::unique_ptr<test::RealWhisperEngine>> made;
        return made;
    }
    static void TearDownTestSuite() { models().clear(); }

    void SetUp() override
    {
        VELMORA_REQUIRE_SPEECH();
        std::unique_ptr<test::RealWhisperEngine> &model = models()[GetParam()];
        if (!model) {
            auto made = std::make_unique<test::RealWhisperEngine>();
            if (!made->setUp(QString::fromLatin1(GetParam())))
                VELMORA_SKIP_OR_FAIL("the model hub does not serve the Whisper model " << GetParam());
            model = std::move(made);
        }
        real = model.get();
        // What a test that ended early left unchecked is not the next one's.
        real->recorder().take();
    }
    void TearDown() override
    {
        if (real)
            real->tearDown();
    }

    test::RealWhisperEngine *real = nullptr;
};

} // namespace

// Sentences of several voices and speeds, with numbers and names, and a German one: one chunk
// each, as a short turn of a call arrives.
TEST_P(RealWhisper, spokenSentencesMatchTheReferenceTokenForToken)
{
    std::vector<SpokenCase> cases {
        { "names", u"Please send the quarterly report to Maria Lopez before Friday."_s, u"en-us"_s, 160, u"en"_s },
        { "fast british", u"We agreed to ship the new version of the app in March."_s, u"en-gb"_s, 210, u"en"_s },
        { "slow numbers", u"The budget is 400 thousand dollars for 12 people."_s, u"en-us"_s, 120, u"en"_s },
    };
    // The smallest model hears too little German for the engine's confidence gate to keep any.
    if (QString::fromLatin1(GetParam()) != u"tiny"_s)
        cases.push_back(
            { "german", u"Wir treffen uns morgen um zehn Uhr im Büro in München."_s, u"de"_s, 150, u"de"_s });
    LocalWhisperTranscription &english = real->engine(u"en"_s);
    LocalWhisperTranscription &german = real->engine(u"de"_s);
    for (const SpokenCase &c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<float> samples = spoken(c);
        const QString text
            = real->transcribe(c.language == u"de"_s ? german : english, test::wavBytes(samples), u"1:system"_s);
        const auto decodes = real->recorder().take();
        ASSERT_FALSE(decodes.empty());
        const QStringList reference = checkAgainstReference(*real, decodes, c.name);
        const double engineRate = test::wordErrorRate(c.text, text);
        const double referenceRate = test::wordErrorRate(c.text, reference.join(u' '));
        report(std::string(GetParam()) + " " + c.name, engineRate, referenceRate);
        EXPECT_LE(engineRate, referenceRate + 0.01) << "heard \"" << text.toStdString() << '"';
        EXPECT_FALSE(text.isEmpty());
    }
}

// A two-track call: the user and the far side taking turns with a short overlap, each track cut
// into chunks by the live chunker (its length, overlap and voice gate) and stitched as the live
// transcript is.
TEST_P(RealWhisper, aTwoTrackCallIsTranscribedChunkByChunkOnBothTracks)
{
    const SpokenCase user { "user",
        u"Thanks for joining. I wanted to go over the launch plan and the open questions "
        u"about pricing before we decide anything today."_s,
        u"en-us"_s, 165, u"en"_s };
    const SpokenCase far { "far side",
        u"Sure. We finished the design review yesterday, and the team thinks we can "
        u"start the beta in two weeks if the budget is approved."_s,
        u"en-gb"_s, 170, u"en"_s };
    const std::vector<float> userSpeech = spoken(user, 0.0), farSpeech = spoken(far, 0.0);
    // The far side starts half a second before the user ends.
    const size_t userEnd = userSpeech.size() + 8000;
    const size_t farStart = userEnd - 8000 - 8000;
    const size_t total = farStart + farSpeech.size() + 16000;
    std::vector<float> mic(total, 0.0f), system(total, 0.0f);
    std::copy(userSpeech.begin(), userSpeech.end(), mic.begin() + 8000);
    std::copy(farSpeech.begin(), farSpeech.end(), system.begin() + qsizetype(farStart));

    struct Chunk
    {
        QByteArray wav;
        qint64 start = 0;
        QString stream;
    };
    std::vector<Chunk> chunks;
    const double chunkSeconds = Config::transcriptionChunkSeconds();
    auto chunker = [&](const QString &label, std::vector<float> &track, const QString &stream) {
        AudioChunkBuffer buffer(chunkSeconds, label, 1.5, 0, nullptr,
            [&](const QByteArray &wav, const AudioChunkBuffer::ChunkTiming &timing) {
                chunks.push_back({ wav, timing.startSample.value_or(0), stream });
            });
        if (label == u"system"_s)
            buffer.setVadThreshold(0.0025f);
        // In the blocks of 10 ms a sound server delivers.
        const AudioFormat format { 16000, 1, AudioFormat::SampleType::float32, true };
        for (size_t at = 0; at < track.size(); at += 160)
            buffer.append(AudioBuffer::interleaved(
                format, track.data() + at, qsizetype(std::min<size_t>(160, track.size() - at))));
        buffer.flush();
    };
    chunker(u"mic"_s, mic, u"1:mic"_s);
    chunker(u"system"_s, system, u"1:system"_s);
    std::stable_sort(chunks.begin(), chunks.end(), [](const Chunk &a, const Chunk &b) { return a.start < b.start; });
    ASSERT_GE(chunks.size(), 4u);

    LocalWhisperTranscription &engine = real->engine(u"en"_s);
    QMap<QString, QString> heard, referenceHeard;
    for (const Chunk &chunk : chunks) {
        const QString text = real->transcribe(engine, chunk.wav, chunk.stream);
        const auto decodes = real->recorder().take();
        const QStringList reference
            = checkAgainstReference(*real, decodes, std::string(GetParam()) + " " + chunk.stream.toStdString());
        // A gated or empty chunk is never decoded: the engine only sees chunks with voice.
        heard[chunk.stream] += u' ' + ChunkStitcher::stitch(heard[chunk.stream], text);
        referenceHeard[chunk.stream]
            += u' ' + ChunkStitcher::stitch(referenceHeard[chunk.stream], reference.join(u' '));
    }
    for (const auto &[stream, said] : { std::pair { u"1:mic"_s, user.text }, std::pair { u"1:system"_s, far.text } }) {
        SCOPED_TRACE(stream.toStdString());
        const double engineRate = test::wordErrorRate(said, heard[stream]);
        const double referenceRate = test::wordErrorRate(said, referenceHeard[stream]);
        report(std::string(GetParam()) + " call " + stream.toStdString(), engineRate, referenceRate);
        EXPECT_LE(engineRate, referenceRate + 0.01) << "heard \"" << heard[stream].toStdString() << '"';
    }
}

// A speaker who says each sentence twice, in one 12-second window as the post-call pass decodes
// it: the decoder places the copies one after the other, and both stay.
TEST_P(RealWhisper, sentencesSaidTwiceInOneWindowStayTwice)
{
    const QString send = u"Please send the quarterly numbers to Maria before Friday."_s;
    const QString renews = u"The vendor contract renews in March."_s;
    const SpokenCase said { "said twice", QStringList { send, send, renews, renews }.join(u' '), u"en-us"_s, 170,
        u"en"_s };
    const std::vector<float> samples = spoken(said);
    ASSERT_LE(samples.size(), size_t(12 * 16000));
    const QString text = real->transcribe(real->engine(u"en"_s), test::wavBytes(samples), u"1:system"_s);
    const auto decodes = real->recorder().take();
    ASSERT_FALSE(decodes.empty());
    const QStringList reference = checkAgainstReference(*real, decodes, said.name);
    const double engineRate = test::wordErrorRate(said.text, text);
    const double referenceRate = test::wordErrorRate(said.text, reference.join(u' '));
    report(std::string(GetParam()) + " " + said.name, engineRate, referenceRate);
    EXPECT_LE(engineRate, referenceRate + 0.01) << "heard \"" << text.toStdString() << '"';
}

// Chunks of a live cut whose window holds one right sentence and one the decoder was unsure of (a
// sentence's cut-off tail, a garbled stretch, an invention over a pause): each segment is judged by
// its own words, so the right sentence stays and the doubtful one goes. Judged by the window's mean,
// each of these chunks came out empty, and the inventions below were removed with the rest.
TEST_P(RealWhisper, eachSegmentIsKeptOrDroppedByItsOwnConfidence)
{
    const QString model = QString::fromLatin1(GetParam());
    struct Case
    {
        const char *name;
        const char *model;
        QString voice;
        int wordsPerMinute;
        qsizetype from, to; // samples of the talk
        QString language;
        QStringList kept; // each heard as these words in a row
        QStringList invented; // none heard
    };
    const std::vector<Case> cases {
        { "a sentence after a garbled tail", "tiny", u"en-gb-scotland"_s, 150, 175200, 261440, u"en"_s,
            { u"second the launch moves to early spring"_s }, { u"but end"_s } },
        { "a sentence before a garbled one", "tiny", u"en-gb-scotland"_s, 150, 72000, 168000, u"en"_s,
            { u"we have three things to cover today"_s }, {} },
        { "a sentence cut at its end", "tiny", u"en-gb"_s, 185, 416640, 505280, u"en"_s,
            { u"bring the prototype the test results"_s }, {} },
        { "an invention over a pause", "tiny", u"en-gb-scotland"_s, 150, 451840, 541920, u"en"_s,
            { u"on tuesday at 10"_s }, { u"recall"_s } },
        { "a Scottish voice", "base", u"en-gb-scotland"_s, 150, 144000, 240000, u"en"_s,
            { u"second the launch moves"_s }, {} },
        { "a Caribbean voice", "base", u"en-029"_s, 165, 144000, 240000, u"en"_s,
            { u"second the launch moves to early spring"_s }, {} },
    };
    LocalWhisperTranscription &engine = real->engine(u"en"_s);
    for (const Case &c : cases) {
        if (model != QString::fromLatin1(c.model))
            continue;
        SCOPED_TRACE(c.name);
        QString error;
        const std::optional<test::SpokenTalk> talk = test::spokenTalk(&error, c.voice, c.wordsPerMinute, false);
        ASSERT_TRUE(talk) << error.toStdString();
        ASSERT_LE(c.to, qsizetype(talk->samples.size()));
        std::vector<float> chunk;
        for (qsizetype i = c.from; i < c.to; ++i)
            chunk.push_back(float(talk->samples[size_t(i)]) / 32767.0f);
        const QString text = real->transcribe(engine, test::wavBytes(chunk), u"1:system"_s);
        real->recorder().take();
        std::fprintf(stderr, "[segment gate] %s %s: \"%s\"\n", c.model, c.name, qUtf8Printable(text));
        const QString heard = u' ' + test::normalizedWords(text).join(u' ') + u' ';
        for (const QString &words : c.kept)
            EXPECT_TRUE(heard.contains(u' ' + words + u' '))
                << "lost \"" << words.toStdString() << "\" of \"" << text.toStdString() << '"';
        for (const QString &words : c.invented)
            EXPECT_FALSE(heard.contains(u' ' + words + u' '))
                << "kept \"" << words.toStdString() << "\" in \"" << text.toStdString() << '"';
    }
}

// A live chunk of the far side whose decode, on a window 2 s longer than the chunk, went on past
// the audio saying its sentence over and over up to the window's last token: the repetition sank
// the window's compression ratio and the right sentence with it. The sentence stays, once.
TEST_P(RealWhisper, aDecodeThatRunsAwayPastTheChunkKeepsTheSentenceBeforeIt)
{
    struct Case
    {
        const char *model;
        qsizetype from, to; // samples of the speech
        QString kept;
    };
    const Case cases[] = { { "base", 72000, 168000, u"the team thinks we can start the beta"_s } };
    const SpokenCase far { "far side",
        u"Sure. We finished the design review yesterday, and the feedback was mostly positive. The team thinks we "
        u"can start the beta in a fortnight if the budget is approved on Monday. The main risk is the payment "
        u"screen, which still fails on older phones."_s,
        u"en-gb"_s, 170, u"en"_s };
    for (const Case &c : cases) {
        if (QString::fromLatin1(GetParam()) != QString::fromLatin1(c.model))
            continue;
        const std::vector<float> samples = spoken(far, 0.0);
        ASSERT_LE(c.to, qsizetype(samples.size()));
        const std::vector<float> chunk(samples.begin() + c.from, samples.begin() + c.to);
        const QString text = real->transcribe(real->engine(u"en"_s), test::wavBytes(chunk), u"1:system"_s);
        real->recorder().take();
        std::fprintf(stderr, "[runaway] %s: \"%s\"\n", c.model, qUtf8Printable(text));
        const QString heard = u' ' + test::normalizedWords(text).join(u' ') + u' ';
        EXPECT_EQ(heard.count(u' ' + c.kept + u' '), 1) << "heard \"" << text.toStdString() << '"';
        EXPECT_TRUE(heard.contains(u" approved on monday "_s)) << "heard \"" << text.toStdString() << '"';
    }
}

// No invented text from a quiet room or a noisy line: the no-speech and compression rules of the
// decoder and the engine's gates on a real model.
TEST_P(RealWhisper, silenceAndNoiseGiveNoText)
{
    std::mt19937 random(11);
    std::normal_distribution<float> gaussian(0.0f, 1.0f);
    std::vector<float> silence(size_t(6 * 16000), 0.0f), hiss(size_t(6 * 16000)), hum(size_t(6 * 16000));
    for (float &s : hiss)
        s = 0.03f * gaussian(random);
    for (size_t i = 0; i < hum.size(); ++i)
        hum[i] = 0.05f * float(std::sin(2 * M_PI * 50.0 * double(i) / 16000.0)) + 0.005f * gaussian(random);
    LocalWhisperTranscription &engine = real->engine(u"en"_s);
    for (const auto &[name, samples] :
        { std::pair { "silence", silence }, std::pair { "hiss", hiss }, std::pair { "mains hum", hum } }) {
        SCOPED_TRACE(name);
        EXPECT_EQ(real->transcribe(engine, test::wavBytes(samples), u"1:system"_s), QString());
        real->recorder().take();
    }
}

// A suite of its own, so that it runs beside the others. Outside English base hears right sentences less surely than
// English ones: those heard mostly right are kept, one heard wrong (the wrong language set) is not. The Spanish ones
// read a no-speech of 0.52 and 0.66 on their fitted window with their words at -0.59.
TEST(RealWhisperOutsideEnglish, sentencesHeardMostlyRightAreKeptAndOneHeardWrongIsNot)
{
    VELMORA_REQUIRE_SPEECH();
    test::RealWhisperEngine real;
    if (!real.setUp(u"base"_s))
        VELMORA_SKIP_OR_FAIL("the model hub does not serve the Whisper model base");
    struct Case
    {
        SpokenCase spoken;
        std::optional<double> keptWithin; // the word error rate it is kept within; none: dropped
    };
    const QString madrid = u"¿Quién se encarga de hablar con el cliente de Madrid?"_s;
    const Case cases[] = {
        { { "french demo", u"Le client a demandé une démonstration du produit pour la semaine prochaine."_s, u"fr+m3"_s,
              120, u"fr"_s },
            0.3 },
        { { "french report", u"Nous devons finir le rapport avant vendredi."_s, u"fr"_s, 130, u"fr"_s }, 0.5 },
        { { "spanish, a fourth voice", madrid, u"es+f4"_s, 170, u"es"_s }, 0.3 },
        { { "spanish, a second voice", madrid, u"es+f2"_s, 150, u"es"_s }, 0.3 },
        { { "german heard as spanish", u"Können wir das Meeting auf Donnerstag verschieben?"_s, u"de"_s, 160, u"es"_s },
            std::nullopt },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.spoken.name);
        const QString text
            = real.transcribe(real.engine(c.spoken.language), test::wavBytes(spoken(c.spoken)), u"1:system"_s);
        real.recorder().take();
        if (c.keptWithin)
            EXPECT_LE(test::wordErrorRate(c.spoken.text, text), *c.keptWithin)
                << "heard \"" << text.toStdString() << '"';
        else
            EXPECT_EQ(text, QString());
    }
    real.tearDown();
}

INSTANTIATE_TEST_SUITE_P(Tiny, RealWhisper, testing::Values("tiny"));
INSTANTIATE_TEST_SUITE_P(Base, RealWhisper, testing::Values("base"));

} // namespace VELMORA_UNITY_ID
