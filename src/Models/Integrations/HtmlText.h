#pragma once

#include <QString>

namespace velmora::HtmlText {

// The readable text of an HTML page: scripts and styles dropped, line and cell ends as line feeds
// and tabs, every other tag removed, the common entities decoded ("&amp;" last, so an escaped
// entity stays the text it spells), blanks before a line end and runs of blank lines folded, the
// whole trimmed. One pass per step, so an unterminated "<script" or "<" costs no rescans.
QString plainText(const QString &html);

} // namespace velmora::HtmlText
