#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <functional>
#include <optional>

// Meeting notes are stored as RTF. This is the notes' own reader and writer over a small rich-text
// model: the formatting the notes editor offers (bold, italic, underline, strike-through, size and
// family, headings, bullet and numbered lists) and nothing else. Colours are never read or written,
// so stored notes follow the reader's light or dark appearance.
namespace velmora::NotesRtf {

struct CharFormat
{
    bool bold = false;
    bool italic = false;
    bool underline = false;
    bool strikeOut = false;
    double pointSize = 0; // 0: the editor's base size
    QString family; // empty: the editor's base family

    bool operator==(const CharFormat &) const = default;
};

struct Run
{
    QString text; // a soft line break is U+2028
    CharFormat format;

    bool operator==(const Run &) const = default;
};

enum class ListStyle {
    none,
    bullet,
    numbered,
};

struct Paragraph
{
    QList<Run> runs;
    int headingLevel = 0; // 1 to 6; 0 for body text
    ListStyle list = ListStyle::none;
    int listLevel = 0; // nesting from 1 while in a list

    bool operator==(const Paragraph &) const = default;
};

struct Document
{
    QList<Paragraph> paragraphs;

    // Paragraphs and soft line breaks as line feeds.
    QString plainText() const;
    // Appends text in `format` to the last paragraph, merging with its last run when they match.
    void append(const QString &text, const CharFormat &format);

    bool operator==(const Document &) const = default;
};

// Groups nested deeper than this are skipped with their content.
inline constexpr int maxGroupDepth = 64;

// Reads RTF tolerantly: unknown and ignorable destinations, pictures, objects, fields' instructions
// and binary data are skipped; \uN takes the place of its \ucN fallback; \'hh bytes are decoded in
// the code page of their font (\fcharset, \cpg) or of the document (\ansicpg); input that ends early
// gives what was read. None only for data that does not begin as RTF.
std::optional<Document> read(const QByteArray &rtf);
// Up to `count` bytes from `at` of a file or buffer; fewer at its end.
using ChunkRead = std::function<QByteArray(qint64 at, qint64 count)>;
// The same for RTF of `size` bytes read a window at a time, never whole, stopping once its plain
// text would pass `unitLimit` UTF-16 units (each paragraph counting one for its line break):
// `more`, when given, then says text was left out.
std::optional<Document> read(const ChunkRead &read, qint64 size, qsizetype unitLimit, bool *more = nullptr);

// RTF of the document in 7-bit text (characters beyond ASCII as \uN with a "?" fallback), one
// paragraph per \par, every run in a group of its own.
QByteArray write(const Document &document);

// The plain text of stored notes; none for absent or empty data and for data that is not RTF.
std::optional<QString> plainText(const std::optional<QByteArray> &rtf);

// Plain text as RTF: line feeds as paragraphs. None for text without any characters.
std::optional<QByteArray> rtf(const QString &text);

} // namespace velmora::NotesRtf
