/*
 * Turns Markdown into one plain string plus runs that carry fonts, colours, links and paragraph
 * settings. make() parses the blocks and joins their styled texts with line breaks; block() picks
 * the layout for each kind, and inlineText() styles the bold, italic, code and link parts within a
 * line. The text is built through StyledText::append(), which keeps the runs in text order and
 * free of overlap. Text with default attributes has no run. The scale changes only paragraphs,
 * lists and quotes; headings, tables, code and rules have fixed font sizes.
 */
#include "AnswerAttributed.h"

#include "Models/AI/MarkdownBlocks.h"

#include <algorithm>
#include <cmath>

namespace velmora::AnswerAttributed {

using namespace Qt::StringLiterals;

// Stretches the last run when it ends where the new piece starts and has equal attributes. After a
// plain "ab", a bold "cd" adds a run with start 2 and length 2; a bold "e" then makes its length
// 3. An empty piece adds nothing, so no run made here has length zero.
void StyledText::append(const QString &piece, const Attributes &attributes)
{
    if (piece.isEmpty())
        return;
    if (attributes != Attributes {}) {
        if (!runs.isEmpty() && runs.last().start + runs.last().length == text.size()
            && runs.last().attributes == attributes)
            runs.last().length += piece.size();
        else
            runs.append({ text.size(), piece.size(), attributes });
    }
    // Comes last, because text.size() above must still be the start of the new piece.
    text += piece;
}

// Replays the other text through the first overload, gaps and runs in turn, so offsets shift by
// themselves and equal runs merge at the seam. With "cd" styled in "abcde", it adds "ab" plain,
// "cd" styled and "e" plain. The other's runs must be in order and must not overlap, or the gap
// lengths would go negative.
void StyledText::append(const StyledText &other)
{
    const qsizetype offset = text.size();
    qsizetype at = 0;
    for (const Run &run : other.runs) {
        append(other.text.sliced(at, run.start - at));
        append(other.text.sliced(run.start, run.length), run.attributes);
        at = run.start + run.length;
    }
    append(other.text.sliced(at));
    Q_ASSERT(text.size() == offset + other.text.size());
}

Attributes StyledText::attributesAt(qsizetype index) const
{
    // A run ends just before start + length; an index in a gap or past the end gets the defaults.
    for (const Run &run : runs) {
        if (index >= run.start && index < run.start + run.length)
            return run.attributes;
    }
    return {};
}

double bodySize(double scale)
{
    // Tested first, since clamp would let NaN through and turn zero into the smallest size.
    if (!std::isfinite(scale) || scale <= 0)
        return 15;
    // Gives whole sizes from 13 to 24: a scale of 0.5 is raised to 0.85, and 12.75 rounds to 13.
    return std::round(15 * std::clamp(scale, 0.85, 1.6));
}

Font headingFont(int level)
{
    switch (level) {
    case 1:
        return { 18, Font::Weight::semibold, false, false, Font::Design::rounded };
    case 2:
        return { 15, Font::Weight::semibold, false, false, Font::Design::rounded };
    case 3:
        return { 13, Font::Weight::semibold, false, false, Font::Design::standard };
    default:
        return { 12, Font::Weight::semibold, false, false, Font::Design::standard };
    }
}

StyledText inlineText(const QString &markdown, const Font &font, ColorToken color, const Paragraph &paragraph)
{
    const Attributes base { .font = font, .color = color, .paragraph = paragraph };
    StyledText result;
    for (const MarkdownInlineRun &run : MarkdownInline::parse(markdown)) {
        Attributes attributes = base;
        if (run.strong || run.emphasis || run.code) {
            Font runFont = font;
            runFont.bold = runFont.bold || run.strong;
            runFont.italic = runFont.italic || run.emphasis;
            // Code replaces the font instead of adding to it, so bold and italic set above are
            // dropped: bold code in size 15 text becomes regular at size 14.
            if (run.code)
                runFont = { font.size - 1, Font::Weight::regular, false, false, Font::Design::monospaced };
            attributes.font = runFont;
        }
        if (run.link) {
            attributes.link = run.link;
            attributes.color = ColorToken::accent;
            attributes.underline = true;
        }
        result.append(run.text, attributes);
    }
    return result;
}

QList<MarkdownInlineRun> inlineAttributed(const QString &markdown)
{
    return MarkdownInline::parse(markdown);
}

namespace {

Font bodyFont(double scale)
{
    return { bodySize(scale) };
}

constexpr double bodyLineSpacing = 2.5;

StyledText listRow(const MarkdownBlock::ListItem &item, double scale)
{
    const Font body = bodyFont(scale);
    const double indent = listIndentPerLevel * item.level;
    // A hanging indent: the first line starts at indent, and wrapped lines start at indent +
    // markerColumn, where the tab stop also puts the text after the marker.
    const Paragraph paragraph { bodyLineSpacing, indent + markerColumn, indent, 0, { indent + markerColumn } };

    QString marker;
    Font markerFont = body;
    ColorToken markerColor = ColorToken::inkSecondary;
    // The checkbox wins over a number: an item with both shows only the box.
    if (item.checked) {
        marker = *item.checked ? u"[x]"_s : u"[ ]"_s;
        markerColor = *item.checked ? ColorToken::accent : ColorToken::inkTertiary;
        markerFont = { body.size, Font::Weight::regular, false, false, Font::Design::monospaced };
    } else if (!item.ordinal) {
        marker = u"\u2022"_s;
    } else {
        marker = QString::number(*item.ordinal) + u'.';
        markerFont = { body.size, Font::Weight::regular, false, false, Font::Design::monospacedDigits };
    }
    StyledText row;
    row.append(marker + u'\t', { .font = markerFont, .color = markerColor, .paragraph = paragraph });
    row.append(inlineText(item.text, body, ColorToken::ink, paragraph));
    return row;
}

StyledText table(const QStringList &header, const QList<QStringList> &rows, const Environment &environment)
{
    const Font headerFont { 11.5, Font::Weight::semibold };
    const Font cellFont { 12 };
    qsizetype columns = header.size();
    for (const QStringList &row : rows)
        columns = std::max(columns, row.size());

    QList<double> stops;
    double position = 0;
    // The last column needs no stop, so three columns give two. Widths of 40 and 60 with a spaceM
    // of 10 put them at 50 and 120. value() gives an empty string where a row is short.
    for (qsizetype column = 0; column + 1 < columns; ++column) {
        double width = environment.measure(header.value(column), cellFont);
        for (const QStringList &row : rows)
            width = std::max(width, environment.measure(row.value(column), cellFont));
        position += width + environment.spaceM;
        stops.append(position);
    }
    const Paragraph paragraph { 2, 0, 0, environment.spaceXS, stops };

    StyledText result;
    for (qsizetype column = 0; column < header.size(); ++column) {
        if (column > 0)
            result.append(u"\t"_s);
        result.append(inlineText(header[column], headerFont, ColorToken::inkSecondary, paragraph));
    }
    for (const QStringList &row : rows) {
        result.append(u"\n"_s);
        for (qsizetype column = 0; column < row.size(); ++column) {
            if (column > 0)
                result.append(u"\t"_s);
            result.append(inlineText(row[column], cellFont, ColorToken::ink, paragraph));
        }
    }
    return result;
}

} // namespace

StyledText block(const MarkdownBlock &block, double scale, const Environment &environment)
{
    StyledText result;
    switch (block.kind) {
    case MarkdownBlock::Kind::heading: {
        const Paragraph paragraph { .spacingBefore = block.level <= 2 ? environment.spaceM : environment.spaceS };
        result = inlineText(block.text, headingFont(block.level),
            block.level <= 3 ? ColorToken::ink : ColorToken::inkSecondary, paragraph);
        break;
    }
    case MarkdownBlock::Kind::paragraph:
        result = inlineText(block.text, bodyFont(scale), ColorToken::ink, { .lineSpacing = bodyLineSpacing });
        break;
    case MarkdownBlock::Kind::list:
        for (qsizetype i = 0; i < block.items.size(); ++i) {
            if (i > 0)
                result.append(u"\n"_s);
            result.append(listRow(block.items[i], scale));
        }
        break;
    case MarkdownBlock::Kind::quote: {
        Font italic = bodyFont(scale);
        italic.italic = true;
        const Paragraph paragraph { .lineSpacing = bodyLineSpacing, .headIndent = 12, .firstLineHeadIndent = 12 };
        for (qsizetype i = 0; i < block.lines.size(); ++i) {
            if (i > 0)
                result.append(u"\n"_s);
            StyledText line = inlineText(block.lines[i], italic, ColorToken::inkSecondary, paragraph);
            // Every character of the line has a run: the base attributes at least.
            for (Run &run : line.runs)
                run.attributes.quoteBar = true;
            result.append(line);
        }
        break;
    }
    case MarkdownBlock::Kind::code:
        // Added in one piece and not parsed, so Markdown signs stay as written and the line breaks
        // lie inside the single surface run.
        result.append(block.lines.join(u'\n'),
            { .font = Font { 11.5, Font::Weight::regular, false, false, Font::Design::monospaced },
                .color = ColorToken::ink,
                .paragraph = Paragraph { .lineSpacing = 1.5,
                    .headIndent = environment.spaceS,
                    .firstLineHeadIndent = environment.spaceS,
                    .spacingBefore = environment.spaceXS },
                .surface = true });
        break;
    case MarkdownBlock::Kind::table:
        result = table(block.header, block.rows, environment);
        break;
    case MarkdownBlock::Kind::rule:
        // A space, since append() drops an empty piece and the rule flag needs a character to sit
        // on.
        result.append(u" "_s,
            { .font = Font { 4 },
                .color = ColorToken::none,
                .paragraph = Paragraph { .spacingBefore = environment.spaceXS },
                .rule = true });
        break;
    }
    return result;
}

StyledText make(const QString &markdown, double scale, const Environment &environment)
{
    StyledText result;
    for (const MarkdownBlock &each : MarkdownBlocks::parse(markdown)) {
        // Tests the text rather than an index, so blocks without text at the start leave no
        // leading line break.
        if (!result.text.isEmpty())
            result.append(u"\n"_s);
        result.append(block(each, scale, environment));
    }
    return result;
}

} // namespace velmora::AnswerAttributed
