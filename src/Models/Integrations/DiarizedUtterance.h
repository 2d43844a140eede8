#pragma once

#include <QString>

#include <optional>

namespace velmora {

// One speaker-labelled utterance from a speaker-labelling service. Times are milliseconds from the
// start of the uploaded audio; labels mean something only within one result.
struct DiarizedUtterance
{
    QString speaker;
    QString text;
    qint64 startMs = 0;
    std::optional<qint64> endMs;

    friend bool operator==(const DiarizedUtterance &, const DiarizedUtterance &) = default;
};

} // namespace velmora
