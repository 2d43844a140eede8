// Random two-track calls through line admission and the final pass: every word a speaker said
// and a recogniser heard appears once, on its speaker's track, and the far side's words that the
// loudspeakers played into the microphone never appear a second time.

#include "AppState/ChunkRoad/ChunkRoad.h"
#include "AppStateTestFixture.h"

#include "Transcription/LocalFinalPass.h"
#include "Transcription/TranscriptDeduplicator.h"

#include <random>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;

namespace {

using S = TranscriptSource;

const QDateTime t0 = QDateTime::fromSecsSinceEpoch(1'800'000'000, Qt::UTC);
constexpr double secondsPerWord = 0.4;
constexpr int cases = 300;

// Words that are none of the filler, number or negation words the clean-up treats apart.
const QStringList &vocabulary()
{
    static const QStringList words = u"budget roadmap hiring vendor launch pricing support metrics review owner "
                                     u"friday monday quarter plan numbers contract design release draft "
                                     u"customer partner invoice travel office laptop server backup report "
                                     u"slide agenda minutes notes summary feedback survey market region "
                                     u"team manager engineer designer analyst lawyer approve order form legal "
                                     u"ship build test deploy migrate schedule cancel book email call phone "
                                     u"river mountain garden window kitchen coffee lunch dinner morning evening "
                                     u"green purple orange silver golden quiet rapid gentle bright careful "
                                     u"apple banana cherry lemon mango peach pepper salt sugar honey "
                                     u"north south east west harbor bridge tunnel station airport museum "
                                     u"piano guitar violin drum trumpet poem novel chapter letter story"_s.split(u' ');
    return words;
}

enum class Road { entry, chunk, streamed };

// What a recogniser hands over: one line of one track.
struct Delivery
{
    S::Value source;
    QString text;
    double at;
    Road road;
};

// What a speaker said.
struct Utterance
{
    S::Value source;
    QStringList words;
    double at;
    bool refinedLocally = false; // a far-side line of the on-device engine, which the final pass decodes again
};

struct Call
{
    bool speakers = false;
    QList<Utterance> said;
    QList<Delivery> heard; // in the order they reach admission
};

class Generator
{
public:
    explicit Generator(quint32 seed)
        : m_random(seed)
    { }

    Call next()
    {
        Call call;
        call.speakers = chance(0.5);
        const int utterances = between(6, 14);
        double t = 0;
        std::optional<Utterance> lastFarSide;
        QMap<S::Value, Utterance> last; // the last genuine words each track handed over
        for (int i = 0; i < utterances; ++i) {
            t += real(0.5, 4.0);
            const bool farSide = chance(0.5);
            Utterance said { farSide ? S::system : S::mic, {}, t };
            if (!farSide && !call.speakers && lastFarSide && chance(0.3)) {
                // With headphones the user may well repeat what the far side just said (once:
                // the user saying their own words again a moment later is a repeat).
                const QStringList from = std::exchange(lastFarSide, std::nullopt)->words;
                const int length = between(2, std::min<int>(6, int(from.size())));
                said.words = from.mid(between(0, int(from.size()) - length), length);
            } else {
                said.words = words(farSide ? between(5, 9) : between(2, 9));
            }
            const Road road = roads[between(0, 2)];
            said.refinedLocally = farSide && road != Road::streamed;
            QString text = said.words.join(u' ');
            // A chunk that starts with the words the track's previous chunk, a moment ago, ended with.
            const QStringList before
                = last.contains(said.source) && t - last[said.source].at < 6 ? last[said.source].words : QStringList();
            if (before.size() >= 5 && chance(0.2)) {
                const int overlap = between(4, std::min<int>(5, int(before.size()) - 1));
                text = before.mid(before.size() - overlap).join(u' ') + u' ' + text;
            }
            last[said.source] = said;
            QList<Delivery> heard { { said.source, text, t, road } };
            if (chance(0.15)) // the same line sent twice
                heard.append({ said.source, text, t + real(0.5, 3.0), road });
            // The echo may reach admission before the far side's own line.
            if (farSide && call.speakers)
                heard = chance(0.3) ? echoOf(said, call) + heard : heard + echoOf(said, call);
            if (farSide)
                lastFarSide = said;
            call.said.append(said);
            call.heard += heard;
        }
        std::stable_sort(
            call.said.begin(), call.said.end(), [](const Utterance &a, const Utterance &b) { return a.at < b.at; });
        return call;
    }

private:
    // The microphone's copy of what the loudspeakers played, 0.1 to 2 s late: on its own, cut in
    // two by a chunk boundary, or inside a line the user spoke at the same time.
    QList<Delivery> echoOf(const Utterance &farSide, Call &call)
    {
        const double at = farSide.at + real(0.1, 2.0);
        const QStringList &words = farSide.words;
        const Road road = roads[between(0, 2)];
        switch (between(0, 2)) {
        case 0:
            return { { S::mic, words.join(u' '), at, road } };
        case 1: {
            const int cut = between(2, int(words.size()) - 2);
            return { { S::mic, words.mid(0, cut).join(u' '), at, road },
                { S::mic, words.mid(cut).join(u' '), at + cut * secondsPerWord, road } };
        }
        default: {
            const Utterance mine { S::mic, this->words(between(3, 7)), at };
            call.said.append(mine);
            const QString text = chance(0.5) ? mine.words.join(u' ') + u' ' + words.join(u' ')
                                             : words.join(u' ') + u' ' + mine.words.join(u' ');
            return { { S::mic, text, at, road } };
        }
        }
    }

    QStringList words(int count)
    {
        QStringList result;
        for (int i = 0; i < count; ++i)
            result.append(vocabulary()[between(0, int(vocabulary().size()) - 1)]);
        return result;
    }
    bool chance(double p) { return std::bernoulli_distribution(p)(m_random); }
    int between(int low, int high) { return std::uniform_int_distribution<int>(low, high)(m_random); }
    double real(double low, double high) { return std::uniform_real_distribution<double>(low, high)(m_random); }

    static constexpr Road roads[] = { Road::entry, Road::chunk, Road::streamed };
    std::mt19937 m_random;
};

QDateTime at(double seconds)
{
    return t0.addMSecs(qint64(seconds * 1000));
}

// Each track's words in time order.
QString trackWords(const QList<TranscriptEntry> &lines, S::Value source)
{
    QStringList words;
    for (const TranscriptEntry &line : lines)
        if (line.source() == source)
            words += TranscriptDeduplicator::tokens(line.text());
    return words.join(u' ');
}

QString trackWords(const QList<Utterance> &said, S::Value source)
{
    QStringList words;
    for (const Utterance &utterance : said)
        if (utterance.source == source)
            words += utterance.words;
    return words.join(u' ');
}

std::string describe(const Call &call, const QList<TranscriptEntry> &transcript)
{
    QString out = call.speakers ? u"speakers\n"_s : u"headphones\n"_s;
    for (const Delivery &delivery : call.heard)
        out += u"  heard %1 @%2 [%3]: %4\n"_s.arg(delivery.source == S::mic ? u"mic"_s : u"system"_s)
                   .arg(delivery.at, 0, 'f', 2)
                   .arg(int(delivery.road))
                   .arg(delivery.text);
    for (const TranscriptEntry &line : transcript)
        out += u"  kept %1 @%2: %3\n"_s.arg(line.source() == S::mic ? u"mic"_s : u"system"_s)
                   .arg(double(t0.msecsTo(line.timestamp())) / 1000, 0, 'f', 2)
                   .arg(line.text());
    return out.toStdString();
}

class PlainEngine final : public TranscriptionService
{
public:
    QCoro::Task<QString> transcribe(TaskContext, QByteArray) override { co_return QString(); }
    using TranscriptionService::transcribe;
};

class EveryWord : public test::StoreFixture
{
protected:
    EveryWord()
    {
        test::seam::setStatus(*state, appstate::RecordingStatus(appstate::RecordingStatus::recording));
        test::seam::setActiveSessionLanguage(*state, u"en"_s);
    }

    void deliver(const Delivery &delivery)
    {
        const double seconds = std::max(1.0, double(delivery.text.count(u' ') + 1) * secondsPerWord);
        switch (delivery.road) {
        case Road::entry:
            state->chunkRoad().admitTranscriptEntry(TranscriptEntry(QUuid::createUuid(), delivery.source, delivery.text,
                at(delivery.at), std::nullopt, TranscriptionEngine::local));
            break;
        case Road::chunk: {
            appstate::DecodedChunk chunk;
            chunk.current = [] { return true; };
            chunk.capturedAt = at(delivery.at);
            chunk.source = delivery.source;
            chunk.text = delivery.text;
            chunk.wav = QByteArray(44 + qsizetype(seconds * 32000), '\0');
            chunk.engine = TranscriptionEngine::local;
            chunk.transcriber = engine;
            state->chunkRoad().admitDecodedChunk(chunk);
            break;
        }
        case Road::streamed:
            state->chunkRoad().ingestStreamedLine(
                delivery.text, delivery.source, std::nullopt, TranscriptionEngine::deepgram, at(delivery.at));
            break;
        }
    }

    std::shared_ptr<PlainEngine> engine = std::make_shared<PlainEngine>();
};

} // namespace

TEST_F(EveryWord, randomCallsKeepEverySpokenWordOnceAndNoEcho)
{
    Generator generator(20'261'227);
    for (int n = 0; n < cases; ++n) {
        const Call call = generator.next();
        test::seam::setTranscript(*state, {});
        test::seam::setLastChunkText(*state, {});
        test::seam::setMicrophoneIsolated(*state, !call.speakers);
        for (const Delivery &delivery : call.heard)
            deliver(delivery);
        QList<TranscriptEntry> transcript = state->recordingState().transcript.value();
        for (const S::Value track : { S::mic, S::system })
            ASSERT_EQ(trackWords(transcript, track).toStdString(), trackWords(call.said, track).toStdString())
                << "call " << n << (track == S::mic ? " (mic)\n" : " (system)\n") << describe(call, transcript);

        // The final pass decodes the far side's retained audio again and puts its windows in place
        // of the on-device far-side lines: the same words, still once each.
        QList<LocalFinalPass::DecodedWindow> windows;
        QStringList refined;
        double end = 0;
        for (const Utterance &utterance : call.said) {
            end = std::max(end, utterance.at + 10);
            if (!utterance.refinedLocally)
                continue;
            windows.append(
                { utterance.words.join(u' '), utterance.at, double(utterance.words.size()) * secondsPerWord });
            refined.append(windows.last().text);
        }
        QList<TranscriptEntry> target;
        for (const TranscriptEntry &line : transcript)
            if (line.source() == S::system && line.transcriptionEngine() == TranscriptionEngine::local)
                target.append(line);
        if (windows.isEmpty())
            continue;
        ASSERT_TRUE(LocalFinalPass::evaluate(target, refined.join(u' '), end, end, false).accepted) << "call " << n;
        transcript = LocalFinalPass::replacingRefinementTarget(transcript, windows, t0, at(end));
        for (const S::Value track : { S::mic, S::system })
            ASSERT_EQ(trackWords(transcript, track).toStdString(), trackWords(call.said, track).toStdString())
                << "call " << n << " after the final pass\n"
                << describe(call, transcript);
    }
}

// The user, in the chunk after a far-side line, says words of that line among words of their
// own: a word the far side never said splits the run, so none of the user's words is taken for
// echo, whichever road the lines take, whichever track reaches admission first, and with the
// far side's line itself echoed too.
TEST_F(EveryWord, theUsersWordsBetweenTheFarSidesWordsStay)
{
    const QString farSide = u"so let me know what you think and we can take it from there"_s;
    const QString echoed = u"what you think and we can take it from there"_s;
    struct Case
    {
        const char *name;
        QString user;
    };
    const Case users[] = {
        { "one foreign word", u"do you think that we can finish by friday"_s },
        { "two foreign words", u"I think that we can do it if you send me the plan by the end of the week"_s },
        { "three foreign words", u"what I think that we can do it by friday"_s },
    };
    for (const Case &c : users)
        for (const Road road : { Road::entry, Road::chunk, Road::streamed })
            for (const bool userFirst : { false, true })
                for (const bool withEcho : { false, true }) {
                    Call call;
                    call.speakers = true;
                    call.said = { { S::system, TranscriptDeduplicator::tokens(farSide), 1.0 },
                        { S::mic, TranscriptDeduplicator::tokens(c.user), 4.5 } };
                    const Delivery system { S::system, farSide, 1.0, road };
                    const Delivery user { S::mic, c.user, 4.5, road };
                    call.heard = userFirst ? QList<Delivery> { user, system } : QList<Delivery> { system, user };
                    if (withEcho)
                        call.heard.insert(1, { S::mic, echoed, 3.0, road });
                    test::seam::setTranscript(*state, {});
                    test::seam::setLastChunkText(*state, {});
                    test::seam::setMicrophoneIsolated(*state, false);
                    for (const Delivery &delivery : call.heard)
                        deliver(delivery);
                    const QList<TranscriptEntry> transcript = state->recordingState().transcript.value();
                    for (const S::Value track : { S::mic, S::system })
                        EXPECT_EQ(
                            trackWords(transcript, track).toStdString(), trackWords(call.said, track).toStdString())
                            << c.name << (track == S::mic ? " (mic)\n" : " (system)\n") << describe(call, transcript);
                }
}

} // namespace VELMORA_UNITY_ID
