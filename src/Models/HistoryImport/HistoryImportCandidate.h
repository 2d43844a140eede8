#pragma once

#include "Models/HistoryImport/ImportedTranscript.h"

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <optional>

namespace velmora {

// One past meeting found for import, before anything is written.
struct HistoryImportCandidate
{
    QUuid id {};
    QString tool {}; // the import source's id
    QString title {};
    std::optional<QDateTime> startedAt {};
    bool startedAtIsDayOnly = false; // the date names a day, not a time
    ImportedTranscript transcript {};
    QStringList participants {};
    std::optional<double> durationSeconds {};
    std::optional<QString> sourceID {}; // the service's own id of the meeting
    std::optional<QString> sourceFileName {};

    bool operator==(const HistoryImportCandidate &) const = default;

    // The title trimmed of white space and line breaks; "Untitled meeting" when nothing remains.
    QString displayTitle() const;
    // The distinct speaker names of the utterances in ascending order; the participants when none.
    QStringList speakers() const;
};

} // namespace velmora
