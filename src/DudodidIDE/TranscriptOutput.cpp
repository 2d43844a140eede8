/*
 * Groups timed words into subtitle segments and renders segments as SRT or WebVTT, with a plain
 * text export beside them. The segmenter cuts the word list into segments; the two subtitle
 * exporters pass these to one shared routine, which first builds a list of cues and then prints
 * each with its timestamps. Segments hold raw text, also in their JSON form, and escaping happens
 * only while cues are built. No state is kept between calls.
 */
#include "DudodidIDE/TranscriptOutput.h"

#include "DudodidIDE/GraniteModel.h"

#include <QJsonArray>
#include <QSet>
#include <QStringList>

#include <cmath>

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

QString escaped(QString text)
{
    // The ampersand must go first: replaced last, it would turn the "&lt;" made from "<" into
    // "&amp;lt;".
    return text.replace(u'&', u"&amp;"_s).replace(u'<', u"&lt;"_s).replace(u'>', u"&gt;"_s);
}

// The text is ready to print, with escaping and highlight tags already applied, so it must not be
// escaped again.
struct Cue
{
    double start;
    double end;
    QString text;
};

QString subtitle(const QList<GraniteSubtitleSegment> &segments, double duration, bool highlightWords, bool webVTT)
{
    QList<Cue> cues;
    if (segments.isEmpty()) {
        // A negative or not-a-number duration fails the test and gives a cue of zero length.
        cues.append(Cue { 0, duration >= 0 ? duration : 0, u"[no speech detected]"_s });
    } else if (!highlightWords) {
        for (const GraniteSubtitleSegment &segment : segments)
            cues.append(Cue { segment.start, segment.end, escaped(segment.text) });
    } else {
        const QString open = webVTT ? u"<b>"_s : u"<u>"_s;
        const QString close = webVTT ? u"</b>"_s : u"</u>"_s;
        for (const GraniteSubtitleSegment &segment : segments) {
            // A segment of n words becomes n cues, each showing the whole line with word k marked.
            // A segment without words yields none here, whatever its text.
            for (qsizetype k = 0; k < segment.words.size(); ++k) {
                QStringList texts;
                for (qsizetype i = 0; i < segment.words.size(); ++i) {
                    const QString word = escaped(segment.words[i].text);
                    texts.append(i == k ? open + word + close : word);
                }
                const GraniteWord &word = segment.words[k];
                cues.append(Cue { word.start, word.end < word.start ? word.start : word.end, texts.join(u' ') });
            }
        }
    }
    const QChar separator = webVTT ? u'.' : u',';
    QStringList blocks;
    for (qsizetype index = 0; index < cues.size(); ++index) {
        const Cue &cue = cues[index];
        const QString times = GraniteTranscriptExporter::timestamp(cue.start, separator) + u" --> "_s
            + GraniteTranscriptExporter::timestamp(cue.end, separator) + u"\n"_s + cue.text + u"\n"_s;
        // Only SRT blocks carry a number, counted from 1 across all segments.
        blocks.append(webVTT ? times : QString::number(index + 1) + u"\n"_s + times);
    }
    // Each block already ends in a newline, so the joining one makes the blank line that separates
    // cues.
    return (webVTT ? u"WEBVTT\n\n"_s : QString()) + blocks.join(u'\n') + u"\n"_s;
}

} // namespace

QJsonObject GraniteSubtitleSegment::toJson() const
{
    QJsonArray wordArray;
    for (const GraniteWord &word : words)
        wordArray.append(word.toJson());
    return QJsonObject { { u"text"_s, text }, { u"start"_s, start }, { u"end"_s, end }, { u"words"_s, wordArray } };
}

// Missing keys and wrong types give nullopt, and one undecodable word rejects the whole segment.
// The order of start and end is not checked.
std::optional<GraniteSubtitleSegment> GraniteSubtitleSegment::fromJson(const QJsonObject &object)
{
    const QJsonValue text = object.value(u"text"_s);
    const QJsonValue start = object.value(u"start"_s);
    const QJsonValue end = object.value(u"end"_s);
    const QJsonValue words = object.value(u"words"_s);
    if (!text.isString() || !start.isDouble() || !end.isDouble() || !words.isArray())
        return std::nullopt;
    GraniteSubtitleSegment segment { text.toString(), start.toDouble(), end.toDouble(), {} };
    for (const QJsonValue &word : words.toArray()) {
        const std::optional<GraniteWord> decoded
            = word.isObject() ? GraniteWord::fromJson(word.toObject()) : std::nullopt;
        if (!decoded)
            return std::nullopt;
        segment.words.append(*decoded);
    }
    return segment;
}

QList<GraniteSubtitleSegment> GraniteSubtitleSegmenter::segments(const QList<GraniteWord> &words,
    const QList<std::pair<int, int>> &sentenceWordRanges, int maxWords, double silenceGap, double maxDuration)
{
    QList<GraniteSubtitleSegment> result;
    if (words.isEmpty())
        return result;
    QSet<qsizetype> sentenceStarts;
    // Each range's second value is the index just past its sentence. Ranges (0,3) and (3,5) give
    // the single start 3; the last range is left out because no sentence follows it.
    for (qsizetype index = 0; index + 1 < sentenceWordRanges.size(); ++index)
        sentenceStarts.insert(sentenceWordRanges[index].second);
    QList<GraniteWord> group;
    const auto close = [&] {
        if (group.isEmpty())
            return;
        QStringList texts;
        for (const GraniteWord &word : std::as_const(group))
            texts.append(word.text);
        const double start = group.first().start;
        // An end before the start, or one that is not a number, becomes the start.
        const double end = group.last().end >= start ? group.last().end : start;
        result.append(GraniteSubtitleSegment { texts.join(u' '), start, end, group });
        group.clear();
    };
    // The limits are tested before the word is added, so the word that breaks one opens the next
    // group: five words with maxWords 2 can give groups of 2, 2 and 1. The duration test compares
    // word starts, so a segment's end may lie beyond maxDuration.
    for (qsizetype i = 0; i < words.size(); ++i) {
        const GraniteWord &word = words[i];
        // A comparison with a not-a-number time fails its "below" test and so closes too.
        if (!group.isEmpty()
            && (sentenceStarts.contains(i) || !(word.start - group.last().start < silenceGap)
                || group.size() >= maxWords || !(word.start - group.first().start < maxDuration)))
            close();
        group.append(word);
    }
    // The loop closes a group only when another word follows, so the last group is still open
    // here.
    close();
    return result;
}

QString GraniteTranscriptExporter::text(const GraniteTranscription &transcription)
{
    return transcription.text + u"\n"_s;
}

QString GraniteTranscriptExporter::srt(
    const QList<GraniteSubtitleSegment> &segments, double duration, bool highlightWords)
{
    return subtitle(segments, duration, highlightWords, false);
}

QString GraniteTranscriptExporter::webVTT(
    const QList<GraniteSubtitleSegment> &segments, double duration, bool highlightWords)
{
    return subtitle(segments, duration, highlightWords, true);
}

QString GraniteTranscriptExporter::timestamp(double seconds, QChar separator)
{
    // Halves away from zero; a count past 2^53 ms (about 285,000 years) is held there.
    double rounded = std::round(seconds * 1000.0);
    // Written as a negation so that not-a-number becomes zero along with negative times.
    if (!(rounded > 0))
        rounded = 0;
    // The cap comes before the cast because converting a double outside the integer's range is
    // undefined.
    const qint64 milliseconds = qint64(std::min(rounded, 9007199254740992.0));
    const qint64 totalSeconds = milliseconds / 1000;
    // Splitting the already rounded count carries correctly: 59.9996 s is 60000 ms and prints
    // 00:01:00,000 with a comma. Hours are padded to two digits but never wrap, so they can grow
    // wider.
    return u"%1:%2:%3%4%5"_s.arg(totalSeconds / 3600, 2, 10, QChar(u'0'))
        .arg(totalSeconds / 60 % 60, 2, 10, QChar(u'0'))
        .arg(totalSeconds % 60, 2, 10, QChar(u'0'))
        .arg(separator)
        .arg(milliseconds % 1000, 3, 10, QChar(u'0'));
}

} // namespace velmora
