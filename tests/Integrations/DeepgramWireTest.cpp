/*
 * Checks the parts of the streamer that need no connection: the request URL, the bytes sent, the
 * parsing of received JSON, speaker grouping, reconnect delays and the replay buffer. Small
 * builders make server messages whose fields can be left out or given the wrong type. Results are
 * compared as whole lists where order matters, so an extra, missing or misplaced event or token
 * fails as well. The tests share only these builders and keep no state between them.
 */
#include "Integrations/DeepgramStreamer.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrlQuery>

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;

namespace {

using Event = DeepgramEvent;
using Group = DeepgramWordGroup;

// Builds a Results message. An undefined isFinal and a null or undefined confidence leave their
// key out. The separate withWords flag tells an empty words array from a missing one, which an
// empty argument alone could not.
QString results(const QJsonValue &isFinal, const QString &transcript, const QJsonValue &confidence = {},
    const QJsonArray &words = {}, bool withWords = false)
{
    QJsonObject alternative { { u"transcript"_s, transcript } };
    if (!confidence.isUndefined() && !confidence.isNull())
        alternative.insert(u"confidence"_s, confidence);
    if (withWords)
        alternative.insert(u"words"_s, words);
    QJsonObject message { { u"type"_s, u"Results"_s },
        { u"channel"_s, QJsonObject { { u"alternatives"_s, QJsonArray { alternative } } } } };
    if (!isFinal.isUndefined())
        message.insert(u"is_final"_s, isFinal);
    return QString::fromUtf8(QJsonDocument(message).toJson(QJsonDocument::Compact));
}

// The default speaker is a JSON null, not undefined, so it is still inserted: word("a") carries
// "speaker":null.
QJsonObject word(const QString &text, const QJsonValue &speaker = {})
{
    QJsonObject object { { u"punctuated_word"_s, text }, { u"word"_s, text.toLower() } };
    if (!speaker.isUndefined())
        object.insert(u"speaker"_s, speaker);
    return object;
}

// Keeps order and repeats, so a comparison also catches a parameter that appears twice.
QStringList queryNames(const QUrl &url)
{
    QStringList names;
    for (const auto &[name, value] : QUrlQuery(url).queryItems(QUrl::FullyDecoded))
        names << name;
    return names;
}

} // namespace

TEST(DeepgramWire, urlCarriesTheQueryInOrderAndEachKeyTermAsOneValue)
{
    const auto url = DeepgramStreamer::buildURL(u"de"_s, true, { u"Acme & Co"_s, u"a+b=c"_s, u"Acme & Co"_s });
    ASSERT_TRUE(url);
    EXPECT_EQ(url->scheme(), u"wss"_s);
    EXPECT_EQ(url->host(), u"api.deepgram.com"_s);
    EXPECT_EQ(url->path(), u"/v1/listen"_s);
    // Compared in encoded form, where escaping shows: a bare "&" would start a new parameter, and
    // a bare "+" may be read as a space. The repeated term stays repeated.
    EXPECT_EQ(url->query(QUrl::FullyEncoded),
        u"model=nova-3&language=de&encoding=linear16&sample_rate=16000&channels=1&punctuate=true&smart_format=true"
        "&interim_results=true&endpointing=300&diarize_model=latest"
        "&keyterm=Acme%20%26%20Co&keyterm=a%2Bb%3Dc&keyterm=Acme%20%26%20Co"_s);
    const QUrlQuery query(*url);
    EXPECT_EQ(query.allQueryItemValues(u"keyterm"_s, QUrl::FullyDecoded),
        (QStringList { u"Acme & Co"_s, u"a+b=c"_s, u"Acme & Co"_s }));

    // Without speakers and key terms their parameters are absent, not present with empty values.
    const auto plain = DeepgramStreamer::buildURL(u"multi"_s, false, {});
    ASSERT_TRUE(plain);
    EXPECT_EQ(queryNames(*plain),
        (QStringList { u"model"_s, u"language"_s, u"encoding"_s, u"sample_rate"_s, u"channels"_s, u"punctuate"_s,
            u"smart_format"_s, u"interim_results"_s, u"endpointing"_s }));
}

TEST(DeepgramWire, keyTermsStopBeforeTheUrlGrowsPastWhatServersAccept)
{
    QStringList many;
    // Each Cyrillic letter is two UTF-8 bytes and so six characters once escaped. The first term
    // has 29 letters, 5 spaces and a digit: 174 + 15 + 1, or 199 with "&keyterm=".
    for (int i = 0; i < 300; ++i)
        many << u"Продукт номер %1 с длинным названием"_s.arg(i);
    const auto url = DeepgramStreamer::buildURL(u"ru"_s, true, many);
    ASSERT_TRUE(url);
    EXPECT_LE(url->toEncoded().size(), DeepgramStreamer::maximumURLBytes);
    const QStringList sent = QUrlQuery(*url).allQueryItemValues(u"keyterm"_s, QUrl::FullyDecoded);
    // An empty list would pass the prefix comparison below, so it is ruled out first.
    ASSERT_FALSE(sent.isEmpty());
    EXPECT_EQ(sent, many.mid(0, sent.size())); // the first ones, in order

    // These terms add at most 13 characters each ("&keyterm=t149"), so it is the limit on their
    // number that cuts the list.
    QStringList short_;
    for (int i = 0; i < 150; ++i)
        short_ << u"t%1"_s.arg(i);
    EXPECT_EQ(QUrlQuery(*DeepgramStreamer::buildURL(u"en"_s, false, short_)).allQueryItemValues(u"keyterm"_s).size(),
        DeepgramStreamer::maximumKeyterms);
}

TEST(DeepgramWire, anEndpointThatIsNoSocketUrlGivesNoUrl)
{
    // Both plain text and an https address are refused. Unencrypted ws is accepted, which the
    // tests with a loopback peer depend on.
    EXPECT_FALSE(DeepgramStreamer::buildURL(u"en"_s, false, {}, u"not a url"_s));
    EXPECT_FALSE(DeepgramStreamer::buildURL(u"en"_s, false, {}, u"https://api.deepgram.com/v1/listen"_s));
    EXPECT_TRUE(DeepgramStreamer::buildURL(u"en"_s, false, {}, u"ws://127.0.0.1:9/v1/listen"_s));
}

TEST(DeepgramWire, messagesSentAreExactBytes)
{
    EXPECT_EQ(DeepgramStreamer::keepAliveMessage(), QByteArray(R"({"type":"KeepAlive"})"));
    EXPECT_EQ(DeepgramStreamer::closeStreamMessage(), QByteArray(R"({"type":"CloseStream"})"));
    // Samples go out low byte first: -2 is 0xfffe and becomes fe ff, 0x1234 becomes 34 12. The
    // length is given because of the zero byte in the literal.
    EXPECT_EQ(DeepgramStreamer::audioFrame({ 1, -2, 0x1234 }), QByteArray("\x01\x00\xfe\xff\x34\x12", 6));
}

TEST(DeepgramWire, receivedMessagesBecomeEvents)
{
    struct Case
    {
        const char *name;
        QString message;
        bool diarize;
        // The expected events in order; an empty list means the message is ignored.
        QList<Event> events;
    };
    // Each speaker has two words in a row, so neither run is short enough to be folded into the
    // other.
    const QJsonArray fourWords { word(u"w1"_s, 0), word(u"w2"_s, 0), word(u"w3"_s, 1), word(u"w4"_s, 1) };
    const QJsonArray noSpeakers { word(u"a"_s), word(u"b"_s) };
    const QJsonArray emptyTokens { QJsonObject { { u"word"_s, u""_s } }, QJsonObject { { u"speaker"_s, 1 } } };
    // Only a boolean true makes a result final; a missing flag or the text "true" gives an
    // interim. A confidence of 0.35 passes, 0.34 does not, and a missing one passes. A final
    // rejected for low confidence still clears the partial text, but one with an empty transcript
    // gives no event at all, even when it has words.
    const Case cases[] = {
        { "interim", results(false, u"w"_s), false, { Event::interim(u"w"_s) } },
        { "is_final missing", results(QJsonValue::Undefined, u"w"_s), false, { Event::interim(u"w"_s) } },
        { "is_final as text", results(u"true"_s, u"w"_s), false, { Event::interim(u"w"_s) } },
        { "final", results(true, u"w"_s, 0.9), false, { Event::result(u"w"_s, std::nullopt), Event::clearInterim() } },
        { "final without confidence", results(true, u"w"_s), true,
            { Event::result(u"w"_s, std::nullopt), Event::clearInterim() } },
        { "low confidence", results(true, u"w"_s, 0.34), false, { Event::clearInterim() } },
        { "confidence at the bar", results(true, u"w"_s, 0.35), false,
            { Event::result(u"w"_s, std::nullopt), Event::clearInterim() } },
        { "empty final", results(true, u""_s, 0.9, fourWords, true), true, {} },
        { "empty interim", results(false, u""_s), false, {} },
        { "two speakers", results(true, u"w1 w2 w3 w4"_s, 0.9, fourWords, true), true,
            { Event::result(u"w1 w2"_s, 0), Event::result(u"w3 w4"_s, 1), Event::clearInterim() } },
        { "labelling off ignores words", results(true, u"whole"_s, 0.9, fourWords, true), false,
            { Event::result(u"whole"_s, std::nullopt), Event::clearInterim() } },
        { "no speakers", results(true, u"a b"_s, 0.9, noSpeakers, true), true,
            { Event::result(u"a b"_s, std::nullopt), Event::clearInterim() } },
        { "every token empty", results(true, u"x"_s, 0.9, emptyTokens, true), true, { Event::clearInterim() } },
        { "empty words", results(true, u"x"_s, 0.9, {}, true), true,
            { Event::result(u"x"_s, std::nullopt), Event::clearInterim() } },
        { "metadata", uR"({"type":"Metadata","channel":{"alternatives":[{"transcript":"x"}]}})"_s, false, {} },
        { "invalid json", u"{not json"_s, false, {} },
        { "array", u"[1,2]"_s, false, {} },
        { "no alternatives", uR"({"type":"Results","is_final":true,"channel":{"alternatives":[]}})"_s, false, {} },
        { "transcript not text", uR"({"type":"Results","channel":{"alternatives":[{"transcript":3}]}})"_s, false, {} },
    };
    for (const Case &c : cases)
        EXPECT_EQ(DeepgramStreamer::parseMessage(c.message, c.diarize), c.events) << c.name;
}

TEST(DeepgramWire, aLoneWordOfAnotherSpeakerFoldsBackIntoTheRun)
{
    // Builds runs from pairs of speaker and word count. Tokens are numbered across runs, so { 0, 2
    // }, { 1, 1 } gives t0 t1 and then t2, and a lost or swapped token shows.
    auto groups = [](std::initializer_list<std::pair<int, int>> layout) {
        QList<Group> list;
        int n = 0;
        for (auto [speaker, count] : layout) {
            Group group { speaker, {} };
            for (int i = 0; i < count; ++i)
                group.tokens << u"t%1"_s.arg(n++);
            list << group;
        }
        return list;
    };
    // Joins the tokens of all runs in order, which is what a complete merge has to hold.
    auto all = [](const QList<Group> &list) {
        QStringList tokens;
        for (const Group &group : list)
            tokens << group.tokens;
        return tokens;
    };

    // One word of speaker 1 stands between two runs of speaker 0, so all six tokens become a
    // single run.
    const QList<Group> island = groups({ { 0, 2 }, { 1, 1 }, { 0, 3 } });
    EXPECT_EQ(DeepgramStreamer::mergeSpeakerIslands(island), (QList<Group> { { 0, all(island) } }));

    // Two words in a row are enough to count as a real change of speaker.
    const QList<Group> twoWords = groups({ { 0, 2 }, { 1, 2 }, { 0, 1 } });
    EXPECT_EQ(DeepgramStreamer::mergeSpeakerIslands(twoWords), twoWords);

    // Merging has to go on with the merged run: folding the first island leaves another behind it,
    // and all five tokens must end up with speaker 0.
    const QList<Group> chain = groups({ { 0, 1 }, { 1, 1 }, { 0, 1 }, { 1, 1 }, { 0, 1 } });
    EXPECT_EQ(DeepgramStreamer::mergeSpeakerIslands(chain), (QList<Group> { { 0, all(chain) } }));

    // A lone word at either end has a neighbour on one side only, so it is not enclosed and stays.
    const QList<Group> edges = groups({ { 1, 1 }, { 0, 2 }, { 1, 1 } });
    EXPECT_EQ(DeepgramStreamer::mergeSpeakerIslands(edges), edges);
    EXPECT_TRUE(DeepgramStreamer::mergeSpeakerIslands({}).isEmpty());
}

TEST(DeepgramWire, backoffGrowsToFifteenSecondsWithUpToThirtyPercentJitter)
{
    // In seconds, by attempt counted from 0. Doubling 8 would give 16, which the limit holds at
    // 15.
    const double bases[] = { 0.5, 1, 2, 4, 8, 15, 15, 15 };
    for (int n = 0; n < 8; ++n) {
        EXPECT_DOUBLE_EQ(DeepgramStreamer::backoffDelay(n, 0.0), bases[n]);
        // The highest random value adds 30 percent on top of the limit too: 0.5 becomes 0.65, and
        // 15 becomes 19.5.
        EXPECT_DOUBLE_EQ(DeepgramStreamer::backoffDelay(n, 1.0), bases[n] * 1.3);
    }
    // Without a second argument the delay draws its own random number, so only the range can be
    // tested, many times over.
    for (int i = 0; i < 50; ++i) {
        const double late = DeepgramStreamer::backoffDelay(10);
        EXPECT_GE(late, 15.0);
        EXPECT_LE(late, 19.5);
        const double first = DeepgramStreamer::backoffDelay(0);
        EXPECT_GE(first, 0.5);
        EXPECT_LE(first, 0.65);
    }
    // A huge attempt number must still give the limit, not a value ruined by endless doubling.
    EXPECT_DOUBLE_EQ(DeepgramStreamer::backoffDelay(1000, 0.0), 15.0);
}

TEST(ReplayBuffer, keepsTheNewestWholeFramesWithinTheCap)
{
    ReplayBuffer buffer;
    const QList<qint16> second(16000, 1); // one second, 32000 bytes
    for (int i = 0; i < 40; ++i) {
        QList<qint16> frame = second;
        // Marks each frame with its number, so the test can tell which ones were dropped.
        frame[0] = qint16(i);
        buffer.append(frame);
    }
    // The cap is 30 frames of 32000 bytes. Of the 40 appended, numbers 0 to 9 are dropped and 10
    // is the oldest left.
    EXPECT_EQ(buffer.byteCount, 960000);
    ASSERT_EQ(buffer.frames.size(), 30u);
    EXPECT_EQ(buffer.frames.front()[0], 10); // the oldest ten seconds went first

    // 480001 samples are 960002 bytes, two over the cap. Frames are not cut, so this one cannot
    // stay, and the older ones are gone as well.
    buffer.append(QList<qint16>(480001, 0)); // larger than the cap on its own
    EXPECT_TRUE(buffer.isEmpty());
    EXPECT_EQ(buffer.byteCount, 0);

    buffer.append({ 1, 2 });
    // A frame put back goes to the front, so one that failed to send is the next to leave. The
    // count goes from 4 to 6 bytes and returns to 4 when it is taken.
    buffer.putBack({ 3 });
    EXPECT_EQ(buffer.takeFirst(), QList<qint16> { 3 });
    EXPECT_EQ(buffer.byteCount, 4);
}

} // namespace VELMORA_UNITY_ID
