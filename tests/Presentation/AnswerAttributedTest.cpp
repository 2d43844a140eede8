/*
 * Checks how a Markdown answer turns into one styled text: plain characters plus runs of font,
 * colour, paragraph and link attributes. make() styles the blocks and joins them with unstyled
 * line feeds, and the last test rebuilds that result from block(). Most checks read the attributes
 * at a character offset in the finished text, where the Markdown signs are already gone. Widths
 * come from the fake measure in the environment, so tab stops can be worked out by hand.
 */
#include "Presentation/AnswerAttributed.h"
#include "Models/AI/MarkdownBlocks.h"

#include <gtest/gtest.h>

#include <limits>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace velmora::AnswerAttributed;
using namespace Qt::StringLiterals;

namespace {

// Six points per character in every font: column widths are then plain to read.
const Environment environment { 4, 8, 12, [](const QString &text, const Font &) { return 6.0 * text.size(); } };

// Converts to UTF-8 so that results can be compared with plain literals.
std::string text(const StyledText &styled)
{
    return styled.text.toStdString();
}

TEST(AnswerAttributed, blocksJoinWithOneBareLineFeed)
{
    EXPECT_EQ(text(make(u""_s, 1, environment)), "");
    EXPECT_EQ(text(make(u" \n\n"_s, 1, environment)), "");
    EXPECT_EQ(text(make(u"one"_s, 1, environment)), "one");
    // One line break and a blank line between paragraphs give the same result, a single line feed.
    // Offset 3 is that line feed, right after "one", and it must have no attributes of its own.
    for (const QString &answer : { u"one\ntwo"_s, u"one\n\ntwo"_s }) {
        const StyledText styled = make(answer, 1, environment);
        EXPECT_EQ(text(styled), "one\ntwo");
        EXPECT_EQ(styled.attributesAt(3), Attributes {}) << "the joining line feed carries nothing";
    }
    // An empty heading adds nothing, yet the line feed before it stays.
    EXPECT_EQ(text(make(u"before\n###"_s, 1, environment)), "before\n");
}

TEST(AnswerAttributed, bodyFollowsTheReadingScaleAndNothingElseDoes)
{
    // The size is 15 times the scale, rounded and held between 13 and 24: 1.1 gives 16.5 and so
    // 17, 0.5 gives 7.5 and is raised to 13, and 2 gives 30 and is cut to 24. A scale that is
    // zero, negative, infinite or not a number falls back to 15.
    const std::pair<double, double> scales[]
        = { { 1, 15 }, { 0.5, 13 }, { 2, 24 }, { 0, 15 }, { -1, 15 }, { std::numeric_limits<double>::quiet_NaN(), 15 },
              { std::numeric_limits<double>::infinity(), 15 }, { 1.1, 17 } };
    for (const auto &[scale, size] : scales) {
        EXPECT_EQ(bodySize(scale), size) << scale;
        // The finished text is "H", "text", "x", "a" and "b" joined by line feeds, so they start
        // at 0, 2, 7, 9 and 11. Only the paragraph at 2 may change with the scale.
        const StyledText styled = make(u"# H\n\ntext\n\n```\nx\n```\n\n| a |\n|---|\n| b |"_s, scale, environment);
        EXPECT_EQ(styled.attributesAt(0).font->size, 18);
        EXPECT_EQ(styled.attributesAt(2).font->size, size);
        EXPECT_EQ(styled.attributesAt(7).font->size, 11.5);
        EXPECT_EQ(styled.attributesAt(9).font->size, 11.5); // the table's header
        EXPECT_EQ(styled.attributesAt(11).font->size, 12);
    }
}

TEST(AnswerAttributed, headingsQuotesCodeAndRulesTakeTheirStyles)
{
    // The small heading differs from the larger one in more than size: it has the secondary ink,
    // the default font design and less space above it.
    const StyledText h5 = make(u"##### Five"_s, 1, environment);
    EXPECT_EQ(h5.attributesAt(0).font, (Font { 12, Font::Weight::semibold }));
    EXPECT_EQ(h5.attributesAt(0).color, ColorToken::inkSecondary);
    EXPECT_EQ(h5.attributesAt(0).paragraph->spacingBefore, 8);
    const StyledText h2 = make(u"## Two"_s, 1, environment);
    EXPECT_EQ(h2.attributesAt(0).font, (Font { 15, Font::Weight::semibold, false, false, Font::Design::rounded }));
    EXPECT_EQ(h2.attributesAt(0).color, ColorToken::ink);
    EXPECT_EQ(h2.attributesAt(0).paragraph->spacingBefore, 12);

    // The language name after the fence is dropped, and asterisks, backticks and leading spaces
    // inside the block stay as typed.
    const StyledText code = make(u"```swift\nlet *a* = `b`\n  c\n```"_s, 1, environment);
    EXPECT_EQ(text(code), "let *a* = `b`\n  c");
    // A single run spans both lines, line feed included, so the block's surface has no gap between
    // them. The ASSERT guards the runs[0] reads that follow.
    ASSERT_EQ(code.runs.size(), 1);
    EXPECT_EQ(code.runs[0].length, code.text.size());
    EXPECT_TRUE(code.runs[0].attributes.surface);
    EXPECT_EQ(
        code.runs[0].attributes.font, (Font { 11.5, Font::Weight::regular, false, false, Font::Design::monospaced }));
    EXPECT_EQ(code.runs[0].attributes.paragraph,
        (Paragraph { .lineSpacing = 1.5, .headIndent = 8, .firstLineHeadIndent = 8, .spacingBefore = 4 }));

    const StyledText quote = make(u"> first *line*\n> second"_s, 1, environment);
    EXPECT_EQ(text(quote), "first line\nsecond");
    // In "first line\nsecond" offset 6 is the emphasised "line" and 11 the start of the second
    // line. The quote is italic already, so emphasis inside it must not switch the italics off.
    for (const qsizetype at : { 0, 6, 11 }) {
        const Attributes attributes = quote.attributesAt(at);
        EXPECT_TRUE(attributes.quoteBar) << at;
        EXPECT_TRUE(attributes.font->italic) << at;
        EXPECT_EQ(attributes.color, ColorToken::inkSecondary) << at;
        EXPECT_EQ(attributes.paragraph, (Paragraph { .lineSpacing = 2.5, .headIndent = 12, .firstLineHeadIndent = 12 }))
            << at;
    }
    EXPECT_FALSE(quote.attributesAt(10).quoteBar) << "the line feed between the lines";

    const StyledText rule = make(u"---"_s, 1, environment);
    // A rule has no text of its own, so one space carries its attributes, in a 4-point font and
    // without a colour.
    EXPECT_EQ(text(rule), " ");
    EXPECT_TRUE(rule.attributesAt(0).rule);
    EXPECT_EQ(rule.attributesAt(0).font->size, 4);
    EXPECT_EQ(rule.attributesAt(0).color, ColorToken::none);
    EXPECT_EQ(rule.attributesAt(0).paragraph->spacingBefore, 4);
}

TEST(AnswerAttributed, listMarkersStandInTheirColumn)
{
    const StyledText list = make(u"- [x] done\n- [ ] open\n- bullet\n12. twelve\n    - nested"_s, 1, environment);
    // Marker and text are separated by a tab. That puts the ticked box at 0, its text at 4, the
    // open box at 9 and the bullet at 18, the offsets used below.
    EXPECT_EQ(text(list), "[x]\tdone\n[ ]\topen\n\u2022\tbullet\n12.\ttwelve\n\u2022\tnested");
    const Font mono { 15, Font::Weight::regular, false, false, Font::Design::monospaced };
    EXPECT_EQ(list.attributesAt(0).font, mono);
    EXPECT_EQ(list.attributesAt(0).color, ColorToken::accent);
    EXPECT_EQ(list.attributesAt(9).color, ColorToken::inkTertiary);
    EXPECT_EQ(list.attributesAt(18).color, ColorToken::inkSecondary);
    EXPECT_EQ(list.attributesAt(18).font, Font { 15 });
    const qsizetype twelve = list.text.indexOf(u"12."_s);
    EXPECT_EQ(list.attributesAt(twelve).font->design, Font::Design::monospacedDigits);
    EXPECT_EQ(list.attributesAt(twelve + 3).font->design, Font::Design::monospacedDigits) << "the tab after it";
    EXPECT_EQ(list.attributesAt(4).color, ColorToken::ink);
    // The head indent equals the tab stop, so wrapped lines start under the item's text and not
    // under its marker.
    EXPECT_EQ(list.attributesAt(4).paragraph, (Paragraph { 2.5, 18, 0, 0, { 18 } }));
    const qsizetype nested = list.text.lastIndexOf(u'\u2022');
    // Nesting moves the marker in by 14 and the text with it, from 18 to 32, so the marker column
    // keeps its width.
    EXPECT_EQ(list.attributesAt(nested).paragraph, (Paragraph { 2.5, 32, 14, 0, { 32 } }));
}

TEST(AnswerAttributed, inlineIntentsChangeTheBaseFontAndLinksTakeTheAccent)
{
    const Font base { 15 };
    // Without its signs the text is "b i bi c l s j", one space between the samples, so they start
    // at 0, 2, 4, 7, 9, 11 and 13.
    const StyledText styled = inlineText(
        u"**b** *i* ***bi*** **`c`** [l](https://x.org) ~~s~~ [j](javascript:x)"_s, base, ColorToken::ink, {});
    EXPECT_EQ(text(styled), "b i bi c l s j");
    EXPECT_TRUE(styled.attributesAt(0).font->bold);
    EXPECT_FALSE(styled.attributesAt(0).font->italic);
    EXPECT_TRUE(styled.attributesAt(2).font->italic);
    EXPECT_TRUE(styled.attributesAt(4).font->bold && styled.attributesAt(4).font->italic);
    EXPECT_EQ(
        styled.attributesAt(7).font, (Font { 14, Font::Weight::regular, false, false, Font::Design::monospaced }));
    const Attributes link = styled.attributesAt(9);
    EXPECT_EQ(link.link, u"https://x.org"_s);
    EXPECT_EQ(link.color, ColorToken::accent);
    EXPECT_TRUE(link.underline);
    EXPECT_EQ(
        styled.attributesAt(11), (Attributes { .font = base, .color = ColorToken::ink, .paragraph = Paragraph {} }))
        << "struck text is plain";
    EXPECT_EQ(
        styled.attributesAt(13), (Attributes { .font = base, .color = ColorToken::ink, .paragraph = Paragraph {} }))
        << "no unsafe link";

    // Double spaces and a line feed pass through unchanged; collapsing them would alter the text
    // the user sees.
    const QList<MarkdownInlineRun> runs = inlineAttributed(u"two  spaces\nand a line"_s);
    ASSERT_EQ(runs.size(), 1);
    EXPECT_EQ(runs[0].text, u"two  spaces\nand a line"_s);
}

TEST(AnswerAttributed, tableStopsFollowTheWidestCellOfEachColumn)
{
    const StyledText table = make(u"| Name | Role |\n|---|---|\n| Alexandra | Lead |\n| Bo | Dev |"_s, 1, environment);
    EXPECT_EQ(text(table), "Name\tRole\nAlexandra\tLead\nBo\tDev");
    const Attributes header = table.attributesAt(0);
    EXPECT_EQ(header.font, (Font { 11.5, Font::Weight::semibold }));
    EXPECT_EQ(header.color, ColorToken::inkSecondary);
    // "Alexandra" is the widest cell of the first column: 9 characters at 6 points plus a gap of
    // 12 puts the stop at 66. The header row uses the same stop as the body rows, so the columns
    // line up.
    EXPECT_EQ(header.paragraph, (Paragraph { 2, 0, 0, 4, { 9 * 6.0 + 12 } }));
    EXPECT_EQ(table.attributesAt(4), Attributes {}) << "the tab between cells";
    EXPECT_EQ(table.attributesAt(10).color, ColorToken::ink);

    const StyledText three = make(u"| a | b | c |\n|---|---|---|\n| xx | y | z |"_s, 1, environment);
    // Stops add up from left to right: "xx" needs 12 plus 12, so 24, and "y" needs 6 plus 12 more,
    // so 42. The last column needs no stop because nothing follows it, which is why a table of one
    // column has none.
    EXPECT_EQ(three.attributesAt(0).paragraph->tabStops, (QList<double> { 24, 42 }));
    const StyledText one = make(u"| a |\n|---|\n| b |"_s, 1, environment);
    EXPECT_TRUE(one.attributesAt(0).paragraph->tabStops.isEmpty());
}

TEST(AnswerAttributed, aBlockStyledAloneMatchesItsPlaceInTheWhole)
{
    // Holds a heading, a list, a quote, code and a table, so different kinds of block are compared
    // in one go. A scale other than 1 also shows a block that is styled without it.
    const QString answer = u"# Plan\n\n- one\n- two\n\n> q\n\n```\ncode\n```\n\n| a | b |\n|---|---|\n| 1 | 2 |"_s;
    StyledText joined;
    for (const MarkdownBlock &each : MarkdownBlocks::parse(answer)) {
        // The line feed goes in before every block but the first, and without attributes, just as
        // in the whole. The comparison covers the runs as well as the text, so a styled line feed
        // would fail it.
        if (!joined.text.isEmpty())
            joined.append(u"\n"_s);
        joined.append(block(each, 1.2, environment));
    }
    EXPECT_EQ(joined, make(answer, 1.2, environment));
}

} // namespace

} // namespace VELMORA_UNITY_ID
