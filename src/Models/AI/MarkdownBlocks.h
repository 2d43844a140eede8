#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <optional>

namespace velmora {

// One block of an answer's Markdown. Fields a kind does not use keep their defaults, so two
// blocks compare equal exactly when their kind and payload are equal.
struct MarkdownBlock
{
    enum class Kind {
        heading,
        paragraph,
        list,
        quote,
        code,
        table,
        rule,
    };

    struct ListItem
    {
        QString text;
        int level = 0; // 0 to 3
        std::optional<int> ordinal; // numbered items only
        std::optional<bool> checked; // checkbox bullets only
        bool operator==(const ListItem &) const = default;
    };

    Kind kind = Kind::paragraph;
    int level = 0; // heading: 1 to 6
    QString text; // heading, paragraph
    QList<ListItem> items; // list
    QStringList lines; // quote, code
    std::optional<QString> language; // code
    QStringList header; // table
    QList<QStringList> rows; // table: as many cells as the header

    static MarkdownBlock heading(int level, QString text);
    static MarkdownBlock paragraph(QString text);
    static MarkdownBlock list(QList<ListItem> items);
    static MarkdownBlock quote(QStringList lines);
    static MarkdownBlock code(std::optional<QString> language, QStringList lines);
    static MarkdownBlock table(QStringList header, QList<QStringList> rows);
    static MarkdownBlock rule();

    bool operator==(const MarkdownBlock &) const = default;
};

// A small line-oriented block grammar for answer text: every line is classified by a fixed order
// of tests and nothing fails (what is not recognised is a paragraph). Inline Markdown stays in the
// texts. Pure: any thread may call it.
namespace MarkdownBlocks {

QList<MarkdownBlock> parse(const QString &text);
// `raw` as written, `trimmed` the same line trimmed of horizontal white space.
std::optional<MarkdownBlock::ListItem> listItem(QStringView raw, QStringView trimmed);
QStringList cells(QStringView trimmedLine);
bool isTableSeparator(QStringView trimmedLine);
std::optional<int> headingLevel(QStringView trimmedLine);
QString strippingClosingHashes(const QString &text);
std::optional<int> setextLevel(QStringView trimmedLine);

} // namespace MarkdownBlocks

// The blocks of a text that grows while an answer streams. Each update re-parses only from the
// last line at which the previous parse held no open block that the new text could still change
// (or, inside a code block, from its last line), so a delta costs what the open block costs, not
// the whole answer. The blocks always equal MarkdownBlocks::parse of the same text.
class MarkdownBlockStream final
{
public:
    // Parses `text`; the blocks before the index returned are the values they were before the
    // call, and those from it on replace the previous ones from there (the count of blocks, with
    // none replaced, when nothing changed).
    qsizetype update(const QString &text);
    const QList<MarkdownBlock> &blocks() const { return m_blocks; }

    // Where the next update may start: a line the previous parse reached with nothing pending and
    // no look-ahead past it, or a line inside an open code block.
    struct Resume
    {
        qsizetype offset = 0; // of the line in the text
        qsizetype blockCount = 0; // blocks finished before it
        bool inCode = false;
        QChar fence;
        qsizetype fenceLength = 0;
        qsizetype codeLineCount = 0; // code lines before it
    };

private:
    QString m_text;
    QList<MarkdownBlock> m_blocks;
    Resume m_resume;
    bool m_parsed = false;
};

} // namespace velmora

Q_DECLARE_TYPEINFO(velmora::MarkdownBlock::ListItem, Q_RELOCATABLE_TYPE);
Q_DECLARE_TYPEINFO(velmora::MarkdownBlock, Q_RELOCATABLE_TYPE);
