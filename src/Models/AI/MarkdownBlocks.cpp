/*
 * Splits Markdown text into a flat list of blocks and can do so again cheaply as the text grows.
 * MarkdownBlockStream::update keeps the blocks before a saved resume point and runs a Walker over
 * the rest, which appends to the same block list and returns the next resume point. The Walker
 * holds quotes, list items and fenced code as pending state until a later line or the end of the
 * text closes them. The functions in MarkdownBlocks judge single lines, and parse() is a stream
 * updated once, so whole and incremental parsing share the same rules.
 */
#include "MarkdownBlocks.h"

#include <algorithm>
#include <limits>
#include <utility>

namespace velmora {

using namespace Qt::StringLiterals;

// Like the factories below, sets just the fields its kind uses and leaves the others at their
// defaults.
MarkdownBlock MarkdownBlock::heading(int level, QString text)
{
    MarkdownBlock block;
    block.kind = Kind::heading;
    block.level = level;
    block.text = std::move(text);
    return block;
}

MarkdownBlock MarkdownBlock::paragraph(QString text)
{
    MarkdownBlock block;
    block.kind = Kind::paragraph;
    block.text = std::move(text);
    return block;
}

MarkdownBlock MarkdownBlock::list(QList<ListItem> items)
{
    MarkdownBlock block;
    block.kind = Kind::list;
    block.items = std::move(items);
    return block;
}

MarkdownBlock MarkdownBlock::quote(QStringList lines)
{
    MarkdownBlock block;
    block.kind = Kind::quote;
    block.lines = std::move(lines);
    return block;
}

MarkdownBlock MarkdownBlock::code(std::optional<QString> language, QStringList lines)
{
    MarkdownBlock block;
    block.kind = Kind::code;
    block.language = std::move(language);
    block.lines = std::move(lines);
    return block;
}

MarkdownBlock MarkdownBlock::table(QStringList header, QList<QStringList> rows)
{
    MarkdownBlock block;
    block.kind = Kind::table;
    block.header = std::move(header);
    block.rows = std::move(rows);
    return block;
}

MarkdownBlock MarkdownBlock::rule()
{
    MarkdownBlock block;
    block.kind = Kind::rule;
    return block;
}

namespace {

// Horizontal white space: the tab and the Unicode space separators; line breaks do not count.
bool isHorizontalSpace(QChar c)
{
    return c == u'\t' || c.category() == QChar::Separator_Space;
}

// The result points into the caller's text and must not outlive it. A line of nothing but spaces
// gives an empty view.
QStringView trimmedView(QStringView text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isHorizontalSpace(text[begin]))
        ++begin;
    while (end > begin && isHorizontalSpace(text[end - 1]))
        --end;
    return text.sliced(begin, end - begin);
}

qsizetype leadingRun(QStringView text, QChar c)
{
    qsizetype n = 0;
    while (n < text.size() && text[n] == c)
        ++n;
    return n;
}

bool isStrictTableCandidate(QStringView trimmed)
{
    return trimmed.startsWith(u'|') && trimmed.size() >= 2;
}

// Also accepts prose that contains a spaced pipe; table() settles the matter by checking the next
// line for a delimiter row.
bool isTableCandidate(QStringView trimmed)
{
    return isStrictTableCandidate(trimmed) || trimmed.contains(u" | ");
}

// One line of the text: as written (without a carriage return before its line feed), trimmed,
// where it starts, and where the next one starts (none after the last).
struct Line
{
    QStringView raw;
    QStringView trimmed;
    qsizetype offset = 0;
    std::optional<qsizetype> next;
};

// The offset may equal the text size, which gives an empty last line: "a\n" has the line "a" at 0
// and an empty one at 2. Empty text is likewise one empty line.
Line lineAt(QStringView text, qsizetype offset)
{
    const qsizetype end = text.indexOf(u'\n', offset);
    QStringView raw = text.sliced(offset, (end < 0 ? text.size() : end) - offset);
    if (raw.endsWith(u'\r'))
        raw.chop(1);
    return { raw, trimmedView(raw), offset, end < 0 ? std::nullopt : std::optional(end + 1) };
}

// A fenced block not closed yet. The fence character and length are kept because the closing line
// has to match them.
struct OpenCode
{
    QChar fence;
    qsizetype length = 0;
    std::optional<QString> language;
    QStringList lines;
};

// One forward walk over the lines from a resume point, reading each line where it starts (no
// array of lines: a long answer would pay for it on every delta). `m_maxLook` is the furthest line
// start any step has looked at beyond the line it handles (past the text when a step depended on
// the text ending there), so a later line is a safe place to resume only when nothing before it
// looked that far.
class Walker
{
public:
    // `text` is the tail that starts at `base`, and offsets inside the Walker count from that
    // tail. `blocks` is the stream's own list and already holds the blocks before the resume
    // point.
    Walker(QList<MarkdownBlock> &blocks, QStringView text, qsizetype base, std::optional<OpenCode> code)
        : m_blocks(blocks)
        , m_text(text)
        , m_base(base)
        , m_code(std::move(code))
    { }

    MarkdownBlockStream::Resume run()
    {
        MarkdownBlockStream::Resume resume;
        std::optional<qsizetype> at = 0;
        while (at) {
            const Line line = lineAt(m_text, *at);
            // Must run before handle(): the resume point records the state before this line, so
            // that the line itself is read again next time. The first line passes every test in
            // noteResume(), so each walk sets a resume point.
            noteResume(line.offset, resume);
            at = handle(line);
        }
        // An unclosed fence still gives a block, so code shows while it is arriving. update()
        // takes the lines back out of that block when it resumes inside it.
        if (m_code)
            m_blocks.append(MarkdownBlock::code(std::move(m_code->language), std::move(m_code->lines)));
        m_code.reset();
        // At most one of quote and list is pending, since starting either flushes the other, so
        // the order of these two calls does not matter.
        flushQuote();
        flushList();
        return resume;
    }

private:
    static constexpr qsizetype pastTheEnd = std::numeric_limits<qsizetype>::max();

    // An empty offset means the text ended there. It counts as looking past everything, which
    // rules out any later resume point in this walk, because text added later could change that
    // decision.
    void look(std::optional<qsizetype> offset) { m_maxLook = std::max(m_maxLook, offset.value_or(pastTheEnd)); }

    void noteResume(qsizetype offset, MarkdownBlockStream::Resume &resume) const
    {
        // A paragraph may still become a heading through the line after it, and pending quotes and
        // lists exist only in this Walker, so none of these can be resumed after. Open code can,
        // as its state is copied into the resume point below.
        if (m_maxLook >= offset || m_previousWasParagraph || !m_quote.isEmpty() || !m_list.isEmpty())
            return;
        resume.offset = m_base + offset;
        resume.blockCount = m_blocks.size();
        resume.inCode = m_code.has_value();
        if (m_code) {
            resume.fence = m_code->fence;
            resume.fenceLength = m_code->length;
            resume.codeLineCount = m_code->lines.size();
        }
    }

    void flushQuote()
    {
        if (!m_quote.isEmpty())
            m_blocks.append(MarkdownBlock::quote(std::exchange(m_quote, {})));
    }

    void flushList()
    {
        if (!m_list.isEmpty())
            m_blocks.append(MarkdownBlock::list(std::exchange(m_list, {})));
    }

    // Handles one line; returns where the next line to handle starts.
    std::optional<qsizetype> handle(const Line &line)
    {
        const QStringView trimmed = line.trimmed;
        // The flag is cleared for every line and set again only by the paragraph branch, so an
        // underline has to follow its paragraph directly.
        const bool previousWasParagraph = std::exchange(m_previousWasParagraph, false);

        if (m_code) {
            // A fence opened with four backticks is not closed by three, nor by a line with text
            // after the run. All other lines are stored raw to keep their indentation.
            const qsizetype run = leadingRun(trimmed, m_code->fence);
            if (run >= m_code->length && trimmedView(trimmed.sliced(run)).isEmpty()) {
                m_blocks.append(MarkdownBlock::code(std::move(m_code->language), std::move(m_code->lines)));
                m_code.reset();
            } else {
                m_code->lines.append(line.raw.toString());
            }
            return line.next;
        }

        if (trimmed.startsWith(u"```") || trimmed.startsWith(u"~~~")) {
            flushQuote();
            flushList();
            const QChar fence = trimmed.front();
            const qsizetype n = leadingRun(trimmed, fence);
            const QStringView rest = trimmed.sliced(n);
            // A fence that closes on its own line makes a complete block: "```x = 1```" gives the
            // single line "x = 1" and opens nothing.
            const qsizetype closing = rest.indexOf(QString(n, fence));
            if (closing >= 0) {
                m_blocks.append(MarkdownBlock::code(std::nullopt, { rest.first(closing).toString() }));
            } else {
                const QStringView language = trimmedView(rest);
                m_code = OpenCode { fence, n,
                    language.isEmpty() ? std::nullopt : std::optional<QString>(language.toString()), {} };
            }
            return line.next;
        }

        if (trimmed.isEmpty()) {
            flushQuote();
            // A list survives blank lines when the next text is another item, so "- a", a blank
            // line and "- b" make one list of two items.
            if (!m_list.isEmpty()) {
                const std::optional<Line> next = nextNonBlank(line);
                if (!next || !MarkdownBlocks::listItem(next->raw, next->trimmed))
                    flushList();
            }
            return line.next;
        }

        // Tried before the list test, so "- a | b" above a matching delimiter row is a table
        // header. In the result, an empty outer optional means no table, while an empty inner one
        // means the table ran to the end of the text.
        if (isTableCandidate(trimmed)) {
            if (const auto end = table(line))
                return *end;
        }

        // Has to precede the rule test: "---" is a level 2 heading right after a paragraph and a
        // rule elsewhere. Text lines are not joined, so just the last line before the underline
        // becomes the heading.
        if (previousWasParagraph) {
            if (const auto level = MarkdownBlocks::setextLevel(trimmed)) {
                m_blocks.last() = MarkdownBlock::heading(*level, m_blocks.last().text);
                return line.next;
            }
        }

        if (const auto level = MarkdownBlocks::headingLevel(trimmed)) {
            flushQuote();
            flushList();
            const QString text = trimmedView(trimmed.sliced(*level)).toString();
            m_blocks.append(MarkdownBlock::heading(*level, MarkdownBlocks::strippingClosingHashes(text)));
            return line.next;
        }

        // Has to precede the list test, which would take "- - -" or "* * *" for a bullet.
        if (isRule(trimmed)) {
            flushQuote();
            flushList();
            m_blocks.append(MarkdownBlock::rule());
            return line.next;
        }

        if (trimmed.startsWith(u'>')) {
            flushList();
            // Strips every leading marker, so "> > a" is stored as "a" without its depth.
            qsizetype start = 0;
            while (start < trimmed.size() && (trimmed[start] == u'>' || trimmed[start] == u' '))
                ++start;
            m_quote.append(trimmed.sliced(start).toString());
            return line.next;
        }

        if (auto item = MarkdownBlocks::listItem(line.raw, trimmed)) {
            flushQuote();
            m_list.append(std::move(*item));
            return line.next;
        }

        // An indented line that matched nothing above continues the last item: "- a" followed by "
        // b" gives "a b".
        if (!m_list.isEmpty() && line.raw.startsWith(u' ')) {
            QString &text = m_list.last().text;
            text += u' ';
            text += trimmed;
            return line.next;
        }

        flushQuote();
        flushList();
        m_blocks.append(MarkdownBlock::paragraph(trimmed.toString()));
        m_previousWasParagraph = true;
        return line.next;
    }

    // The next non-blank line after `line`, or none; remembered, so a run of blank lines in a list
    // is scanned once.
    std::optional<Line> nextNonBlank(const Line &line)
    {
        // The remembered line stays valid until the walk reaches it.
        if (!m_nextNonBlank || m_nextNonBlank->offset <= line.offset) {
            m_nextNonBlank.reset();
            for (std::optional<qsizetype> at = line.next; at;) {
                const Line candidate = lineAt(m_text, *at);
                if (!candidate.trimmed.isEmpty()) {
                    m_nextNonBlank = candidate;
                    break;
                }
                at = candidate.next;
            }
            // A placeholder beyond every real offset, so trailing blank lines do not repeat the
            // failed search.
            if (!m_nextNonBlank)
                m_nextNonBlank = Line { {}, {}, pastTheEnd, std::nullopt };
        }
        // Needed on remembered results too, because the blank line's decision rests on that line.
        // In "- a\n\n" the search hits the end, so the resume point stays at 0 and a later "- b"
        // can still join the list.
        look(m_nextNonBlank->offset);
        if (m_nextNonBlank->offset == pastTheEnd)
            return std::nullopt;
        return m_nextNonBlank;
    }

    // Ignores spaces and wants three or more of one marker: "- - -" passes, "--" and "--*" do not.
    static bool isRule(QStringView trimmed)
    {
        qsizetype count = 0;
        QChar marker;
        for (const QChar c : trimmed) {
            if (c == u' ')
                continue;
            if (c != u'-' && c != u'*' && c != u'_')
                return false;
            if (count > 0 && c != marker)
                return false;
            marker = c;
            ++count;
        }
        return count >= 3;
    }

    // A table whose header is `line`: appends it and returns where the line after it starts (none
    // at the end), or nothing when the next line is no matching delimiter row.
    std::optional<std::optional<qsizetype>> table(const Line &line)
    {
        // Comes before the check for a next line, since a header at the very end may still receive
        // its delimiter row.
        look(line.next);
        if (!line.next)
            return std::nullopt;
        const Line separator = lineAt(m_text, *line.next);
        if (!MarkdownBlocks::isTableSeparator(separator.trimmed))
            return std::nullopt;
        QStringList headerCells = MarkdownBlocks::cells(line.trimmed);
        // The column counts must agree: "a | b" above "|---|" has two cells against one and stays
        // ordinary text.
        if (MarkdownBlocks::cells(separator.trimmed).size() != headerCells.size())
            return std::nullopt;

        flushQuote();
        flushList();
        // If the header starts with a pipe, so must every row; otherwise a spaced pipe is enough.
        // A blank line ends both forms.
        const bool strict = isStrictTableCandidate(line.trimmed);
        QList<QStringList> rows;
        std::optional<qsizetype> at = separator.next;
        for (; at;) {
            const Line row = lineAt(m_text, *at);
            look(row.offset);
            if (strict ? !isStrictTableCandidate(row.trimmed) : !isTableCandidate(row.trimmed))
                break;
            look(row.next);
            // A row directly above a delimiter row is left out, to be handled as the possible
            // header of another table.
            if (row.next && MarkdownBlocks::isTableSeparator(lineAt(m_text, *row.next).trimmed))
                break;
            QStringList cells = MarkdownBlocks::cells(row.trimmed);
            // Gives each row the header's width: under three columns, "|1|2|" becomes "1", "2" and
            // an empty cell.
            if (cells.size() > headerCells.size())
                cells.resize(headerCells.size());
            while (cells.size() < headerCells.size())
                cells.append(QString());
            rows.append(std::move(cells));
            at = row.next;
        }
        look(at);
        m_blocks.append(MarkdownBlock::table(std::move(headerCells), std::move(rows)));
        return at;
    }

    QList<MarkdownBlock> &m_blocks;
    QStringView m_text;
    qsizetype m_base;
    std::optional<OpenCode> m_code;
    QStringList m_quote;
    QList<MarkdownBlock::ListItem> m_list;
    bool m_previousWasParagraph = false;
    // Below every offset, so that the first line can be a resume point.
    qsizetype m_maxLook = -1;
    std::optional<Line> m_nextNonBlank;
};

} // namespace

namespace MarkdownBlocks {

QList<MarkdownBlock> parse(const QString &text)
{
    MarkdownBlockStream stream;
    stream.update(text);
    return stream.blocks();
}

// Takes the indentation from `raw` and the marker from `trimmed`. Returns nothing when the line is
// no list item.
std::optional<MarkdownBlock::ListItem> listItem(QStringView raw, QStringView trimmed)
{
    int width = 0;
    for (const QChar c : raw) {
        if (c == u' ')
            width += 1;
        else if (c == u'\t')
            width += 4;
        else
            break;
    }
    MarkdownBlock::ListItem item;
    // Two columns of indentation are enough for a level, and four make one full step: 2 and 4
    // spaces give level 1, 6 gives 2, and 10 or more give 3.
    item.level = std::min(3, width / 4 + (width % 4) / 2);

    static constexpr char16_t bullets[] = { u'-', u'*', u'\u2022', u'+', u'\u2013', u'\u00B7' };
    for (const char16_t bullet : bullets) {
        // The space after the bullet keeps "-5" and "**bold**" out. A bullet with no text loses
        // its space in trimming and is not an item either.
        if (trimmed.size() >= 2 && trimmed[0] == QChar(bullet) && trimmed[1] == u' ') {
            QStringView text = trimmedView(trimmed.sliced(2));
            const std::pair<QStringView, bool> boxes[] = { { u"[ ] ", false }, { u"[x] ", true }, { u"[X] ", true } };
            for (const auto &[prefix, checked] : boxes) {
                if (text.startsWith(prefix)) {
                    item.checked = checked;
                    text = trimmedView(text.sliced(prefix.size()));
                }
            }
            item.text = text.toString();
            return item;
        }
    }

    // A maximal run of numerals at the start: 1 to 4 of them, all ASCII digits.
    qsizetype run = 0;
    bool ascii = true;
    while (run < trimmed.size()) {
        // `run` counts UTF-16 units, so a numeral outside the basic plane adds two.
        char32_t scalar = trimmed[run].unicode();
        qsizetype width = 1;
        if (trimmed[run].isHighSurrogate() && run + 1 < trimmed.size() && trimmed[run + 1].isLowSurrogate()) {
            scalar = QChar::surrogateToUcs4(trimmed[run], trimmed[run + 1]);
            width = 2;
        }
        if (!QChar::isNumber(scalar))
            break;
        if (scalar < u'0' || scalar > u'9')
            ascii = false;
        run += width;
    }
    if (run == 0 || run > 4 || !ascii)
        return std::nullopt;
    const QStringView after = trimmed.sliced(run);
    // "1.5 km" is not an item because no space follows the dot.
    if (!after.startsWith(u". ") && !after.startsWith(u") "))
        return std::nullopt;
    item.ordinal = trimmed.first(run).toInt();
    item.text = trimmedView(after.sliced(2)).toString();
    return item;
}

// Drops one outer pipe on each side, then splits at unescaped pipes: "|a\|b|c|" gives "a|b" and
// "c". There is always at least one cell, even for an empty line.
QStringList cells(QStringView line)
{
    if (line.startsWith(u'|'))
        line = line.sliced(1);
    if (line.endsWith(u'|'))
        line.chop(1);
    QStringList result;
    QString cell;
    qsizetype start = 0;
    for (qsizetype i = 0; i < line.size(); ++i) {
        if (line[i] == u'\\' && i + 1 < line.size() && line[i + 1] == u'|') {
            cell += line.sliced(start, i - start);
            cell += u'|';
            // Steps over the escaped pipe so the branch below does not split on it.
            start = ++i + 1;
        } else if (line[i] == u'|') {
            cell += line.sliced(start, i - start);
            result.append(std::exchange(cell, {}));
            start = i + 1;
        }
    }
    cell += line.sliced(start);
    result.append(cell);
    for (QString &each : result) {
        if (each.contains(u'<')) {
            for (const QStringView br : { u"<br>", u"<br/>", u"<br />" })
                each.replace(br.toString(), u"\n"_s, Qt::CaseInsensitive);
        }
        const QStringView trimmed = trimmedView(each);
        if (trimmed.size() != each.size())
            each = trimmed.toString();
    }
    return result;
}

bool isTableSeparator(QStringView line)
{
    // Without this test a plain "---" would count as a delimiter row, though it should stay a rule
    // or a heading underline.
    if (!line.contains(u'|'))
        return false;
    qsizetype begin = 0;
    qsizetype end = line.size();
    while (begin < end && line[begin] == u'|')
        ++begin;
    while (end > begin && line[end - 1] == u'|')
        --end;
    const QStringView inner = line.sliced(begin, end - begin);
    if (inner.isEmpty() || !inner.contains(u'-'))
        return false;
    for (const QChar c : inner) {
        if (c != u'-' && c != u':' && c != u'|' && c != u' ')
            return false;
    }
    return true;
}

std::optional<int> headingLevel(QStringView line)
{
    const qsizetype n = leadingRun(line, u'#');
    if (n == 0 || n > 6)
        return std::nullopt;
    // Keeps "#tag" out. A line of nothing but one to six hashes passes and gives a heading without
    // text.
    if (n < line.size() && line[n] != u' ' && line[n] != u'\t')
        return std::nullopt;
    return int(n);
}

QString strippingClosingHashes(const QString &text)
{
    qsizetype start = text.size();
    while (start > 0 && text[start - 1] == u'#')
        --start;
    // The hashes need a space before them: "Title ##" becomes "Title", while "C#" and a text made
    // of hashes alone stay as they are.
    if (start == text.size() || start == 0 || text[start - 1] != u' ')
        return text;
    return trimmedView(QStringView(text).first(start)).toString();
}

std::optional<int> setextLevel(QStringView line)
{
    if (line.size() < 2)
        return std::nullopt;
    for (const QChar marker : { u'=', u'-' }) {
        if (leadingRun(line, marker) == line.size())
            return marker == u'=' ? 1 : 2;
    }
    return std::nullopt;
}

} // namespace MarkdownBlocks

// Returns the index of the first block that may differ from the previous update; the blocks before
// it are unchanged. For "# A\n# B" growing to "# A\n# Bc" the walk restarts at offset 4 and the
// result is 1.
qsizetype MarkdownBlockStream::update(const QString &text)
{
    // m_parsed tells a first call with empty text from a repeated one.
    if (m_parsed && text == m_text)
        return m_blocks.size();

    // Resume only where the text before the resume line is unchanged.
    const bool resumes = m_parsed && m_resume.offset <= text.size()
        && QStringView(text).first(m_resume.offset) == QStringView(m_text).first(m_resume.offset);
    const Resume start = resumes ? m_resume : Resume {};

    // Moves the blocks after the resume point aside, both for the comparison at the end and to
    // recover open code.
    QList<MarkdownBlock> previous;
    previous.reserve(m_blocks.size() - start.blockCount);
    for (qsizetype i = start.blockCount; i < m_blocks.size(); ++i)
        previous.append(std::move(m_blocks[i]));
    m_blocks.resize(start.blockCount);

    std::optional<OpenCode> code;
    if (start.inCode) {
        // The code block open at the resume line is the first block after it.
        Q_ASSERT(!previous.isEmpty() && previous.first().kind == MarkdownBlock::Kind::code);
        MarkdownBlock &open = previous.first();
        // Drops the lines read after the resume point, as the walk will append them again. The
        // earlier ones are moved instead of copied, so a long code block is not duplicated on each
        // update.
        open.lines.resize(start.codeLineCount);
        code = OpenCode { start.fence, start.fenceLength, std::move(open.language), std::move(open.lines) };
    }

    m_resume = Walker(m_blocks, QStringView(text).sliced(start.offset), start.offset, std::move(code)).run();
    m_text = text;
    m_parsed = true;

    qsizetype changed = start.blockCount;
    // When resuming in code, the old block was emptied above and cannot be compared, so it is
    // reported as changed.
    if (!start.inCode) {
        while (changed < m_blocks.size() && changed - start.blockCount < previous.size()
            && m_blocks[changed] == previous[changed - start.blockCount])
            ++changed;
    }
    return changed;
}

} // namespace velmora
