#pragma once

#include "Models/Coding/JsonCoding.h"
#include "Models/TranscriptEntry.h"

#include <QByteArray>
#include <QJsonArray>
#include <QList>
#include <QString>

namespace velmora::SavedSessionLines {

// The transcript of a saved-call document: `lines` is its "entries" list as QJsonDocument parsed
// it from `document` (which checked all of its syntax). Lines of the usual shape (string fields
// without escapes, no duplicate keys) are read straight from the document's bytes, skipping the
// copies of every field that a QJsonValue costs; any other line, or every line when the document
// is not laid out as expected, is decoded from `lines` by TranscriptEntry::fromJson. Either way
// each line is the record fromJson gives and a bad line throws fromJson's DecodingError.
QList<TranscriptEntry> decode(
    const QByteArray &document, const QJsonArray &lines, const CodingOptions &options, const QString &path);

} // namespace velmora::SavedSessionLines
