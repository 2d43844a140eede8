/*
 * Decides which diarized speaker holds a stretch of audio and relabels transcript lines by that
 * decision. Evidence first filters the segments and unifies their labels; decision() then clips
 * them to the asked span, merges them per speaker, rules out overlapping speech and compares the
 * speaking times. apply() builds one Evidence for all lines and asks it about those whose speaker
 * may be replaced. The output keeps the number and order of the lines.
 */
#include "Transcription/RussianSpeakerReconciliation.h"

#include "Platform/Text/UnicodeText.h"

#include <QHash>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace velmora::RussianSpeakerReconciliation {

namespace {

// One sample at the 16,000 per second that apply() divides by: 1 / 16000 = 0.0000625 s. It absorbs
// rounding where intervals touch or a total sits on a threshold.
constexpr double speakerTimeTolerance = 0.0000625;

// Brings spellings of one ID together, so that their times count for one speaker: "speaker_1",
// "SPEAKER-1" and "1" all become "Speaker 1". An ID with nothing left after stripping, such as
// "speaker", is kept whole: "Speaker speaker".
QString normalisedLabel(const QString &trimmedID)
{
    QString rest = trimmedID;
    rest.remove(u"speaker"_s, Qt::CaseInsensitive);
    qsizetype begin = 0, end = rest.size();
    const auto strip = [](QChar c) { return c == u' ' || c == u'_' || c == u'-'; };
    while (begin < end && strip(rest.at(begin)))
        ++begin;
    while (end > begin && strip(rest.at(end - 1)))
        --end;
    rest = rest.mid(begin, end - begin);
    return u"Speaker "_s + (rest.isEmpty() ? trimmedID : rest);
}

using Interval = Evidence::Interval;

// Needs the intervals sorted by start. latestEnd holds the speakers still talking when the next
// interval begins: with A at 0–2 s, B at 1.5–3 s is an overlap, while B at 2–3 s is a plain
// handover.
bool hasSimultaneousSpeakers(const QList<Interval> &merged)
{
    QHash<QString, double> latestEnd;
    for (const Interval &interval : merged) {
        // erase() returns the following entry, so the iterator advances by itself only when the
        // entry stays.
        for (auto it = latestEnd.begin(); it != latestEnd.end();)
            it = it.value() <= interval.start + speakerTimeTolerance ? latestEnd.erase(it) : std::next(it);
        for (auto it = latestEnd.cbegin(); it != latestEnd.cend(); ++it)
            if (it.key() != interval.label)
                return true;
        latestEnd[interval.label] = std::max(latestEnd.value(interval.label, 0), interval.end);
    }
    return false;
}

} // namespace

Evidence::Evidence(const QList<SpeakerSegment> &segments)
{
    for (const SpeakerSegment &segment : segments) {
        const QString id = text::trimmed(segment.speakerID);
        if (id.isEmpty())
            continue;
        // Written as a negated comparison, this drops empty and reversed segments alike.
        if (!std::isfinite(segment.startSeconds) || !std::isfinite(segment.endSeconds) || segment.startSeconds < 0
            || !(segment.startSeconds < segment.endSeconds))
            continue;
        const Interval interval { normalisedLabel(id), double(segment.startSeconds), double(segment.endSeconds) };
        m_intervals.append(interval);
        // Both bounds are set together with the first interval, so they hold a value exactly when
        // m_intervals is not empty.
        m_oldest = std::min(m_oldest.value_or(interval.start), interval.start);
        m_newest = std::max(m_newest.value_or(interval.end), interval.end);
    }
}

Decision Evidence::decision(double start, double end, bool requiringSingleSpeaker) const
{
    const Decision none { Decision::Kind::noEvidence, {} };
    const Decision ambiguous { Decision::Kind::ambiguous, {} };
    // The emptiness test must come before the bounds are dereferenced. A span that only touches
    // the evidence at an edge counts as having none.
    if (!std::isfinite(start) || !std::isfinite(end) || start < 0 || start >= end || m_intervals.isEmpty()
        || *m_oldest >= end || *m_newest <= start)
        return none;
    const double length = end - start;
    QHash<QString, QList<Interval>> bySpeaker;
    // Labels in order of first appearance, because QHash iterates in no fixed order and ties
    // further down must come out the same on each run.
    QStringList order;
    for (const Interval &interval : m_intervals) {
        const double s = std::max(interval.start, start);
        const double e = std::min(interval.end, end);
        if (!(s < e))
            continue;
        if (!bySpeaker.contains(interval.label))
            order.append(interval.label);
        bySpeaker[interval.label].append({ interval.label, s, e });
    }
    if (bySpeaker.isEmpty())
        return none;
    // Merging keeps a speaker's overlapping segments from counting twice: 0–2 s and 1–3 s make 3
    // s, not 4. The maximum below covers a segment that lies wholly inside the one before it.
    QList<Interval> merged;
    for (const QString &label : std::as_const(order)) {
        QList<Interval> group = bySpeaker.value(label);
        std::stable_sort(
            group.begin(), group.end(), [](const Interval &a, const Interval &b) { return a.start < b.start; });
        Interval current = group.first();
        for (qsizetype i = 1; i < group.size(); ++i) {
            if (group[i].start <= current.end + speakerTimeTolerance) {
                current.end = std::max(current.end, group[i].end);
            } else {
                merged.append(current);
                current = group[i];
            }
        }
        merged.append(current);
    }
    // The groups were appended speaker by speaker, so the order by time has to be restored for the
    // overlap check.
    std::stable_sort(
        merged.begin(), merged.end(), [](const Interval &a, const Interval &b) { return a.start < b.start; });
    if (hasSimultaneousSpeakers(merged))
        return ambiguous;
    QHash<QString, double> totals;
    for (const Interval &interval : std::as_const(merged))
        totals[interval.label] += interval.end - interval.start;
    // In this strict mode a second speaker with more than one sample's time is enough to refuse a
    // label, however far the first one leads.
    if (requiringSingleSpeaker
        && std::count_if(totals.cbegin(), totals.cend(), [](double total) { return total > speakerTimeTolerance; }) > 1)
        return ambiguous;
    QList<std::pair<QString, double>> ranked;
    for (const QString &label : std::as_const(order))
        ranked.append({ label, totals.value(label) });
    std::stable_sort(ranked.begin(), ranked.end(), [](const auto &a, const auto &b) { return a.second > b.second; });
    const double runnerUp = ranked.size() > 1 ? ranked[1].second : 0;
    QList<std::pair<QString, double>> candidates;
    // Shares are measured against the whole span, silence included: a lone speaker with 4 s of 10
    // s does not qualify.
    for (const auto &entry : std::as_const(ranked))
        if (entry.second + speakerTimeTolerance >= 0.5 * length)
            candidates.append(entry);
    // The winner also needs a lead of 15% of the span. Over 10 s, 6 s against 4 s wins by 2 s, but
    // 5.5 s against 4.5 s leads by only 1 s where 1.5 s is needed, and stays ambiguous.
    if (candidates.size() == 1 && (candidates.first().second - runnerUp) + speakerTimeTolerance >= 0.15 * length)
        return { Decision::Kind::speaker, candidates.first().first };
    return ambiguous;
}

QList<TranscriptEntry> apply(
    const QList<SpeakerSegment> &segments, const QUuid &recordingID, const QList<TranscriptEntry> &lines)
{
    // Matches the numbered labels that normalisedLabel() produces, so a line labelled by an
    // earlier run can be labelled again.
    static const QRegularExpression automaticName(u"^Speaker [0-9]+$"_s, QRegularExpression::CaseInsensitiveOption);
    const Evidence evidence(segments);
    QList<TranscriptEntry> result;
    result.reserve(lines.size());
    for (const TranscriptEntry &line : lines) {
        const auto &range = line.localAudioRange();
        if (line.source() != TranscriptSource::system || !range || range->recordingID != recordingID
            || range->startSample < 0 || range->startSample >= range->endSample) {
            result.append(line);
            continue;
        }
        if (line.speaker()) {
            const QString name = text::trimmed(*line.speaker());
            if (!name.isEmpty() && name.compare(u"Them"_s, Qt::CaseInsensitive) != 0
                && !automaticName.match(name).hasMatch()) {
                result.append(line); // a name the user gave
                continue;
            }
        }
        // Sample positions become seconds at 16,000 per second: samples 32000 to 48000 ask about
        // 2.0 to 3.0 s.
        const Decision decision
            = evidence.decision(double(range->startSample) / 16000.0, double(range->endSample) / 16000.0, true);
        switch (decision.kind) {
        case Decision::Kind::speaker:
            result.append(line.replacingSpeaker(decision.label));
            break;
        // Conflicting evidence removes the old label, whereas a span without evidence keeps
        // whatever the line had.
        case Decision::Kind::ambiguous:
            result.append(line.replacingSpeaker(std::nullopt));
            break;
        case Decision::Kind::noEvidence:
            result.append(line);
            break;
        }
    }
    return result;
}

} // namespace velmora::RussianSpeakerReconciliation
