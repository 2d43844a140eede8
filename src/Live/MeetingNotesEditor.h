#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// The meeting notes are kept as RTF; this is how their text is read back for prompts.
namespace velmora::MeetingNotesEditor {

// The plain text of RTF data: paragraphs and line breaks as line feeds, tabs kept, escapes and
// Unicode characters decoded, tables of fonts, colours, styles and other destinations skipped.
// None for absent or empty data and for data that is not well-formed RTF.
std::optional<QString> plainText(const std::optional<QByteArray> &rtf);

// Plain text as RTF without colours: line feeds as paragraphs, RTF's special characters escaped,
// characters outside ASCII as Unicode escapes. None for text without any characters.
std::optional<QByteArray> rtf(const QString &text);

} // namespace velmora::MeetingNotesEditor
