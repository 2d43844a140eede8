#pragma once

#include <QByteArray>
#include <QStringView>
#include <QVariant>

namespace velmora::SortedJson {

// Compact JSON in the form the test driver's tools compare byte for byte: the keys of every
// object in ascending code-point order, "/" written as "\/", other non-ASCII text as UTF-8,
// integers without a fraction and other doubles in their shortest round-trip form (a whole
// double is written as an integer). Values a map, list, string, bool, integer, double or null;
// anything else is written as null, as are infinities and not-a-number, so the output always
// parses.
// Pretty: each member and element on its own line, indented by two spaces per level.
enum class Style { compact, pretty };
QByteArray encode(const QVariant &value, Style style = Style::compact);

// The compact form of `value`, or of one string, appended to `out`: for callers that write a
// fixed frame around encoded parts.
void append(QByteArray &out, const QVariant &value);
void appendString(QByteArray &out, QStringView text);

} // namespace velmora::SortedJson
