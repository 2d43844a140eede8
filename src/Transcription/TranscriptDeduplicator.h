#pragma once

#include <QString>
#include <QStringList>

namespace velmora {

namespace TranscriptDeduplicator {

// Word tokens: lower-cased, apostrophes (' and ’) removed, split at every character that is not
// a letter, mark or number, empty pieces dropped.
QStringList tokens(const QString &text);

} // namespace TranscriptDeduplicator

} // namespace velmora
