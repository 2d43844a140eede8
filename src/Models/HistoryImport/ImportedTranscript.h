#pragma once

#include "Models/HistoryImport/FirefliesPastCalls.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

namespace velmora {

// The format a transcript file was read as. Its text form is the case name; nothing stores it.
enum class TranscriptFileFormat {
    srt,
    vtt,
    otterText,
    firefliesText,
    timedLines,
    googleMeetTranscript,
    speakerLines,
    markdownNotes,
    plainText,
};

QString toString(TranscriptFileFormat format);
std::optional<TranscriptFileFormat> transcriptFileFormat(const QString &rawValue);

// One past meeting as read from a transcript or notes file: what was said, the prose around it,
// and what the file itself says of the title, the date and the length.
struct ImportedTranscript
{
    QList<FirefliesPastCalls::Utterance> utterances {};
    std::optional<QString> notes {}; // prose that is no utterance
    std::optional<QString> titleHint {};
    std::optional<QDateTime> dateHint {};
    std::optional<double> durationHint {}; // seconds
    TranscriptFileFormat format = TranscriptFileFormat::plainText;

    bool operator==(const ImportedTranscript &) const = default;

    // No utterances and blank notes: nothing worth importing.
    bool isEmpty() const;
};

} // namespace velmora
