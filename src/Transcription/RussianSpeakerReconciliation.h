#pragma once

#include "Models/TranscriptEntry.h"
#include "Transcription/TranscriptTiming.h"

#include <QList>
#include <QString>
#include <QUuid>

#include <optional>

namespace velmora {

// Which diarized speaker said a stretch of a recording, and the far-side lines relabelled by it.
// Pure.
namespace RussianSpeakerReconciliation {

struct Decision
{
    enum class Kind {
        speaker, // `label` holds the span
        ambiguous,
        noEvidence,
    };
    Kind kind = Kind::noEvidence;
    QString label;
    bool operator==(const Decision &) const = default;
};

class Evidence final
{
public:
    explicit Evidence(const QList<SpeakerSegment> &segments);
    Decision decision(double start, double end, bool requiringSingleSpeaker) const;

    struct Interval
    {
        QString label;
        double start = 0;
        double end = 0;
    };

private:
    QList<Interval> m_intervals;
    std::optional<double> m_oldest;
    std::optional<double> m_newest;
};

// System lines of `recordingID` whose speaker is unset, "Them" or an automatic "Speaker N" take
// the single speaker of their audio span (and lose the name when the span is ambiguous).
QList<TranscriptEntry> apply(
    const QList<SpeakerSegment> &segments, const QUuid &recordingID, const QList<TranscriptEntry> &lines);

} // namespace RussianSpeakerReconciliation

} // namespace velmora
