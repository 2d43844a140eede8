#pragma once

#include <QString>

// How much text one context file may hold, for the readers whose format has no limit of its own:
// the workbook and deck readers' budget. A reader stops once it has this many characters, never
// building more than a small multiple of it, and says where it stopped.
namespace velmora::ContextTextLimit {

inline constexpr qsizetype characters = 60'000;
// UTF-16 units gathered before a reader stops even when they make fewer characters (a text of
// long combining sequences), so that memory stays bounded whatever the characters are.
inline constexpr qsizetype units = characters * 16;

// The line a reader appends after its text when it stopped at the limit: `unit` (plural) past
// the budget are not included, then what the user can do.
QString cutNotice(const QString &unit, const QString &fix);

} // namespace velmora::ContextTextLimit
