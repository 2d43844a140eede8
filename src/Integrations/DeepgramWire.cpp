// The wire format of the cloud speech stream: the opening URL, the messages sent, and how one
// received message becomes events.
#include "Integrations/DeepgramStreamer.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QtEndian>

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace velmora {

// Queues the newest frame and counts two bytes per sample. At the default cap, 300 frames of 1600
// samples (3200 bytes each) fill the buffer exactly, and the next one pushes out the oldest.
void ReplayBuffer::append(QList<qint16> frame)
{
    byteCount += 2 * frame.size();
    frames.push_back(std::move(frame));
    trim();
}

// Restores a frame taken by takeFirst() to the head, so spoken order survives a failed send. If
// newer frames have filled the room meanwhile, trim() removes this one first.
void ReplayBuffer::putBack(QList<qint16> frame)
{
    byteCount += 2 * frame.size();
    frames.push_front(std::move(frame));
    trim();
}

// The buffer must not be empty, because front() of an empty deque is undefined; drainLoop() checks
// that under the same lock. The size is subtracted from the moved-out frame, which now holds the
// samples.
QList<qint16> ReplayBuffer::takeFirst()
{
    QList<qint16> frame = std::move(frames.front());
    frames.pop_front();
    byteCount -= 2 * frame.size();
    return frame;
}

void ReplayBuffer::clear()
{
    frames.clear();
    byteCount = 0;
}

// Drops whole frames from the front until the count fits; a count equal to the cap stays. A single
// frame larger than the cap is removed as well, leaving the buffer empty.
void ReplayBuffer::trim()
{
    while (byteCount > byteCap && !frames.empty()) {
        byteCount -= 2 * frames.front().size();
        frames.pop_front();
    }
}

QString DeepgramStreamer::defaultEndpoint()
{
    return u"wss://api.deepgram.com/v1/listen"_s;
}

// Puts the fixed audio settings first and then as many key terms as fit. Returns nothing when the
// endpoint does not give a valid ws or wss URL with a host.
std::optional<QUrl> DeepgramStreamer::buildURL(
    const QString &language, bool diarize, const QStringList &keyterms, const QString &endpoint)
{
    // Every name and value is encoded as a query component by hand: only unreserved characters
    // stay, so "&", "+", "=" and spaces inside a key term cannot split or alter it.
    auto item = [](const char *name, const QString &value) -> QByteArray {
        return QByteArray(name) + '=' + QUrl::toPercentEncoding(value);
    };
    QByteArray query = item("model", u"nova-3"_s) + '&' + item("language", language) + '&'
        + item("encoding", u"linear16"_s) + '&' + item("sample_rate", u"16000"_s) + '&' + item("channels", u"1"_s) + '&'
        + item("punctuate", u"true"_s) + '&' + item("smart_format", u"true"_s) + '&'
        + item("interim_results", u"true"_s) + '&' + item("endpointing", u"300"_s);
    if (diarize)
        query += '&' + item("diarize_model", u"latest"_s);
    const QByteArray base = endpoint.toUtf8();
    int added = 0;
    for (const QString &term : keyterms) {
        // Limits apply to the encoded form: the term "R&D" becomes "&keyterm=R%26D", 14 bytes. The
        // extra 1 in the sum below is the "?" between endpoint and query.
        const QByteArray next = '&' + item("keyterm", term);
        // Stops at the first term that does not fit and tries no shorter one after it, so the
        // terms sent are always the leading part of the list and its order acts as priority.
        if (added == maximumKeyterms || base.size() + 1 + query.size() + next.size() > maximumURLBytes)
            break;
        query += next;
        ++added;
    }
    // The query is already percent-encoded, so it is parsed as encoded text; passing it as plain
    // text could change the escapes.
    const QUrl url = QUrl::fromEncoded(base + '?' + query, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty() || (url.scheme() != u"wss"_s && url.scheme() != u"ws"_s))
        return std::nullopt;
    return url;
}

QByteArray DeepgramStreamer::keepAliveMessage()
{
    return QByteArrayLiteral(R"({"type":"KeepAlive"})");
}

QByteArray DeepgramStreamer::closeStreamMessage()
{
    return QByteArrayLiteral(R"({"type":"CloseStream"})");
}

QByteArray DeepgramStreamer::audioFrame(const QList<qint16> &samples)
{
    // The bytes may start uninitialised because the conversion overwrites them all, two per
    // sample. On any host, sample 258 (0x0102) goes out as 02 01.
    QByteArray bytes(samples.size() * 2, Qt::Uninitialized);
    qToLittleEndian<qint16>(samples.constData(), samples.size(), bytes.data());
    return bytes;
}

// Attempts 0 to 4 give a base of 0.5, 1, 2, 4 and 8 s, and from 5 on it is 15 s; a negative
// attempt counts as 0. The random share only lengthens the wait: attempt 3 with unit 0.5 gives 4 +
// 0.6 = 4.6 s, and the longest possible is 19.5 s.
double DeepgramStreamer::backoffDelay(int attempt, double unit)
{
    const double base = attempt >= 5 ? 15.0 : std::min(0.5 * std::ldexp(1.0, std::max(attempt, 0)), 15.0);
    return base + std::clamp(unit, 0.0, 1.0) * 0.3 * base;
}

double DeepgramStreamer::backoffDelay(int attempt)
{
    return backoffDelay(attempt, QRandomGenerator::global()->generateDouble());
}

namespace {

// JSON numbers arrive as doubles, so 2.0 is accepted as 2 while 1.5, -1 or a string counts as
// unknown. The upper bound keeps the cast within the range of int.
std::optional<int> integerSpeaker(const QJsonValue &value)
{
    if (!value.isDouble())
        return std::nullopt;
    const double number = value.toDouble();
    if (!std::isfinite(number) || number != std::trunc(number) || number < 0 || number > 1e9)
        return std::nullopt;
    return int(number);
}

// An empty array passes too, so callers that need an element test for emptiness themselves.
bool isArrayOfObjects(const QJsonValue &value)
{
    if (!value.isArray())
        return false;
    const QJsonArray array = value.toArray();
    return std::all_of(array.begin(), array.end(), [](const QJsonValue &element) { return element.isObject(); });
}

} // namespace

QList<DeepgramEvent> DeepgramStreamer::parseMessage(const QString &text, bool diarize)
{
    return parseMessage(text.toUtf8(), diarize);
}

// Turns one message into events in the order they are to be delivered. Malformed JSON, other
// message types and unexpected shapes give an empty list and never an error. Only the first
// alternative is read.
QList<DeepgramEvent> DeepgramStreamer::parseMessage(const QByteArray &utf8, bool diarize)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(utf8, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return {};
    const QJsonObject message = document.object();
    if (message.value(u"type"_s) != QJsonValue(u"Results"_s))
        return {};
    const QJsonValue channel = message.value(u"channel"_s);
    if (!channel.isObject())
        return {};
    const QJsonValue alternatives = channel.toObject().value(u"alternatives"_s);
    if (!isArrayOfObjects(alternatives) || alternatives.toArray().isEmpty())
        return {};
    const QJsonObject first = alternatives.toArray().first().toObject();
    const QJsonValue transcriptValue = first.value(u"transcript"_s);
    if (!transcriptValue.isString())
        return {};
    const QString transcript = transcriptValue.toString();
    // An empty transcript produces no event, not even on a final message, so provisional text
    // already shown stays as it is.
    if (transcript.isEmpty())
        return {};

    const QJsonValue isFinal = message.value(u"is_final"_s);
    // Only a real boolean true makes a line final; a missing or differently typed flag leaves it
    // provisional.
    if (!isFinal.isBool() || !isFinal.toBool())
        return { DeepgramEvent::interim(transcript) };

    const QJsonValue confidence = first.value(u"confidence"_s);
    // A final line below 0.35 is discarded and its provisional text cleared. Exactly 0.35 passes,
    // and so does a line without a numeric confidence.
    if (confidence.isDouble() && confidence.toDouble() < 0.35)
        return { DeepgramEvent::clearInterim() };

    QList<DeepgramEvent> events;
    const QJsonValue words = first.value(u"words"_s);
    // Without usable word entries the whole transcript becomes one line with no speaker, so odd
    // word data does not lose the text.
    if (diarize && isArrayOfObjects(words) && !words.toArray().isEmpty()) {
        QList<DeepgramWordGroup> groups;
        for (const QJsonValue &element : words.toArray()) {
            const QJsonObject word = element.toObject();
            const std::optional<int> speaker = integerSpeaker(word.value(u"speaker"_s));
            const QJsonValue punctuated = word.value(u"punctuated_word"_s);
            const QJsonValue plain = word.value(u"word"_s);
            const QString token
                = punctuated.isString() ? punctuated.toString() : (plain.isString() ? plain.toString() : QString());
            if (token.isEmpty())
                continue;
            // Neighbouring words of one speaker share a group. Words without a usable speaker
            // compare equal to each other, so they form groups of their own.
            if (!groups.isEmpty() && groups.last().speaker == speaker)
                groups.last().tokens.append(token);
            else
                groups.append({ speaker, { token } });
        }
        for (const DeepgramWordGroup &group : mergeSpeakerIslands(groups))
            events.append(DeepgramEvent::result(group.tokens.join(u' '), group.speaker));
    } else {
        events.append(DeepgramEvent::result(transcript, std::nullopt));
    }
    // Comes last, so the finished lines are delivered before the provisional text disappears.
    events.append(DeepgramEvent::clearInterim());
    return events;
}

// Folds a single word attributed to another speaker back into the speech around it when both
// neighbours have the same speaker. A: "so we", B: "can", A: "start" becomes A: "so we can start".
// A one-word group at either end stays, as it lacks a neighbour.
QList<DeepgramWordGroup> DeepgramStreamer::mergeSpeakerIslands(const QList<DeepgramWordGroup> &groups)
{
    QList<DeepgramWordGroup> output;
    qsizetype i = 0;
    while (i < groups.size()) {
        const DeepgramWordGroup &group = groups.at(i);
        const bool island = i > 0 && i + 1 < groups.size() && group.tokens.size() == 1
            && groups.at(i - 1).speaker == groups.at(i + 1).speaker && group.speaker != groups.at(i - 1).speaker
            && !output.isEmpty();
        if (island) {
            // The last output entry always ends with the group before the island, whether copied
            // or merged, so the words join the right speaker. Skipping two groups consumes the
            // following neighbour too, which lets a run such as A B A C A, with one-word B and C,
            // collapse into one group.
            DeepgramWordGroup merged = output.takeLast();
            merged.tokens.append(group.tokens);
            merged.tokens.append(groups.at(i + 1).tokens);
            output.append(std::move(merged));
            i += 2;
        } else {
            output.append(group);
            i += 1;
        }
    }
    return output;
}

} // namespace velmora
