/*
 * Turns the best id of each audio frame into text with times. Ids go into tokenTimings, which
 * merges each run of equal ids into one timed token, and its list goes into words, which joins and
 * splits the token texts at white space. Calling collapse gives the same tokens without times. The
 * functions share no state, and the JSON readers return nothing rather than a half-filled value.
 */
#include "DudodidIDE/GraniteCTCDecoder.h"

#include "DudodidIDE/GraniteJson.h"

#include <QJsonValue>
#include <QTextBoundaryFinder>

using namespace Qt::StringLiterals;

namespace velmora {

QJsonObject GraniteTokenTiming::toJson() const
{
    return QJsonObject {
        { u"tokenID"_s, qint64(tokenID) },
        { u"text"_s, text },
        { u"start"_s, start },
        { u"end"_s, end },
    };
}

std::optional<GraniteTokenTiming> GraniteTokenTiming::fromJson(const QJsonObject &object)
{
    const QJsonValue id = object.value(u"tokenID"_s);
    const QJsonValue text = object.value(u"text"_s);
    const QJsonValue start = object.value(u"start"_s);
    const QJsonValue end = object.value(u"end"_s);
    const std::optional<std::int64_t> tokenID = granite_json::integer<std::int64_t>(id);
    if (!tokenID || !text.isString() || !start.isDouble() || !end.isDouble())
        return std::nullopt;
    return GraniteTokenTiming { *tokenID, text.toString(), start.toDouble(), end.toDouble() };
}

QJsonObject GraniteWord::toJson() const
{
    return QJsonObject { { u"text"_s, text }, { u"start"_s, start }, { u"end"_s, end } };
}

std::optional<GraniteWord> GraniteWord::fromJson(const QJsonObject &object)
{
    const QJsonValue text = object.value(u"text"_s);
    const QJsonValue start = object.value(u"start"_s);
    const QJsonValue end = object.value(u"end"_s);
    if (!text.isString() || !start.isDouble() || !end.isDouble())
        return std::nullopt;
    return GraniteWord { text.toString(), start.toDouble(), end.toDouble() };
}

// A blank also becomes `previous`, so it separates two equal tokens: with blank 0, the frames 5 5
// 0 5 7 give 5 5 7. The first frame compares with an empty optional, which differs from every id.
QList<std::int64_t> GraniteCTCDecoder::collapse(const QList<std::int64_t> &frameIDs, std::int64_t blankID)
{
    QList<std::int64_t> collapsed;
    collapsed.reserve(frameIDs.size());
    std::optional<std::int64_t> previous;
    for (const std::int64_t id : frameIDs) {
        if (id != previous && id != blankID)
            collapsed.append(id);
        previous = id;
    }
    return collapsed;
}

QList<GraniteTokenTiming> GraniteCTCDecoder::tokenTimings(const QList<std::int64_t> &frameIDs, double frameRate,
    std::int64_t blankID, const std::function<QString(std::int64_t)> &decodeToken)
{
    QList<GraniteTokenTiming> timings;
    // Written as a negation so that NaN is refused along with zero and negative rates.
    if (!(frameRate > 0))
        return timings;
    struct Run
    {
        std::int64_t id;
        qsizetype first;
        qsizetype last;
    };
    std::optional<Run> active;
    bool previousBlank = true;
    // Needs `active` to be set, which each caller has made sure of. The last frame counts in full,
    // hence the + 1: frames 2 to 4 at 10 frames a second run from 0.2 to 0.5.
    const auto emitRun = [&] {
        timings.append(GraniteTokenTiming { active->id, decodeToken(active->id), double(active->first) / frameRate,
            double(active->last + 1) / frameRate });
        active.reset();
    };
    for (qsizetype frame = 0; frame < frameIDs.size(); ++frame) {
        const std::int64_t id = frameIDs[frame];
        if (id == blankID) {
            if (!previousBlank && active)
                emitRun();
            previousBlank = true;
            continue;
        }
        // After a blank even the same id opens a new run, which keeps the tokens equal to those of
        // collapse.
        if (previousBlank || !active) {
            active = Run { id, frame, frame };
        } else if (id == active->id) {
            active->last = frame;
        } else {
            emitRun();
            active = Run { id, frame, frame };
        }
        previousBlank = false;
    }
    // A run that reaches the last frame has no blank or other id after it to close it.
    if (active)
        emitRun();
    return timings;
}

// Token limits do not end a word, only white space does: " hel" and "lo" become "hello", from the
// start of the first to the end of the second.
QList<GraniteWord> GraniteCTCDecoder::words(const QList<GraniteTokenTiming> &timings)
{
    QList<GraniteWord> result;
    GraniteWord current;
    bool boundary = true;
    for (const GraniteTokenTiming &timing : timings) {
        QTextBoundaryFinder clusters(QTextBoundaryFinder::Grapheme, timing.text);
        qsizetype from = 0;
        while (from < timing.text.size()) {
            qsizetype to = clusters.toNextBoundary();
            if (to < 0)
                to = timing.text.size();
            const QStringView cluster = QStringView(timing.text).sliced(from, to - from);
            from = to;
            // The white space property of the cluster's first scalar; U+2581 is not white space.
            if (!QChar::isSpace(cluster.toUcs4().value(0))) {
                if (boundary)
                    current.start = timing.start;
                current.text += cluster;
                current.end = timing.end;
                boundary = false;
            } else if (!current.text.isEmpty()) {
                result.append(current);
                current = GraniteWord {};
                boundary = true;
            }
        }
    }
    if (!current.text.isEmpty())
        result.append(current);
    // The distance is measured between starts. A word at 1.0 to 1.2 followed by one at 2.5 now
    // ends at 2.5, but keeps 1.2 if the next starts at 3.5. The last word keeps its own end.
    for (qsizetype index = 0; index + 1 < result.size(); ++index) {
        if (result[index + 1].start - result[index].start <= 2.0)
            result[index].end = result[index + 1].start;
    }
    return result;
}

} // namespace velmora
