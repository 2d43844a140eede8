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

// A whole text held to the limit, with the notice when it was cut or when `more` followed what
// was read. Counted from the first character that is not white space (a cut text loses its blank
// start), so that a blank text stays blank, and is refused as such, however long it is.
QString bounded(QString text, bool more, const QString &unit, const QString &fix);

// The notice's words for documents and for plain text.
QString documentUnit();
QString documentFix();

} // namespace velmora::ContextTextLimit
