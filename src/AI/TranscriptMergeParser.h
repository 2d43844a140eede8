#pragma once

#include <QList>
#include <QString>

#include <optional>

namespace velmora {

// A tolerant reader of the transcript-merge answer: the summary string on its own and the entries
// one object at a time, so prose around the JSON, one bad entry or a reply cut off by the output
// limit loses only what is actually broken.
namespace TranscriptMergeParser {

// One merged entry as the model wrote it; every key optional, null counts as absent.
struct Item
{
    std::optional<double> offsetSec;
    std::optional<QString> speaker;
    std::optional<QString> source;
    std::optional<QString> text;
    friend bool operator==(const Item &, const Item &) = default;
};

struct Entries
{
    QList<Item> items;
    // Whether the array's closing "]" was reached (or there was no array to close).
    bool closed = true;
};

// The decodable entries of the "entries" array, in answer order.
Entries entries(const QString &answer);
// The string value of the first occurrence of `key`, escapes resolved; none when absent or not a
// string. A value cut off by the end of the answer yields the text before the cut.
std::optional<QString> stringValue(const QString &key, const QString &answer);

} // namespace TranscriptMergeParser

} // namespace velmora
