/*
 * Tests the Markdown block reader in two ways. Fixed cases pin down how text splits into blocks
 * and how the small helpers treat their edge cases, with a compact text form of the blocks making
 * the expectations readable. The stream tests then use the full parse as the yardstick: after
 * every update of a growing or rewritten text, the incremental result must equal parsing that
 * whole text afresh. A change to a parsing rule therefore has to hold in both the full and the
 * incremental path.
 */
#include "Models/AI/MarkdownBlocks.h"

#include <gtest/gtest.h>

#include <random>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;

namespace {

using Block = MarkdownBlock;
using Item = MarkdownBlock::ListItem;

// The defaults describe a plain top-level bullet: level 0, no number and no checkbox.
Item item(const QString &text, int level = 0, std::optional<int> ordinal = {}, std::optional<bool> checked = {})
{
    return Item { text, level, ordinal, checked };
}

// Writes blocks in a short notation, joined by " ; ". A list item reads
// text:level:ordinal:checked, where "-" means absent, "x" ticked and "o" open, so "- [x] done"
// becomes list[done:0:-:x]. Lines of quotes and code are joined by "|".
QString describe(const QList<Block> &blocks)
{
    QStringList out;
    for (const Block &b : blocks) {
        switch (b.kind) {
        case Block::Kind::heading:
            out << u"h%1(%2)"_s.arg(b.level).arg(b.text);
            break;
        case Block::Kind::paragraph:
            out << u"p(%1)"_s.arg(b.text);
            break;
        case Block::Kind::list: {
            QStringList items;
            for (const Item &i : b.items)
                items << u"%1:%2:%3:%4"_s.arg(i.text)
                             .arg(i.level)
                             .arg(i.ordinal ? QString::number(*i.ordinal) : u"-"_s)
                             .arg(i.checked ? (*i.checked ? u"x"_s : u"o"_s) : u"-"_s);
            out << u"list[%1]"_s.arg(items.join(u", "_s));
            break;
        }
        case Block::Kind::quote:
            out << u"quote[%1]"_s.arg(b.lines.join(u"|"_s));
            break;
        case Block::Kind::code:
            // Passing both values to one arg call fills the places in a single pass, so a "%2"
            // inside the language name is not mistaken for a placeholder. A dash stands for a
            // fence without a language.
            out << u"code(%1)[%2]"_s.arg(b.language.value_or(u"-"_s), b.lines.join(u"|"_s));
            break;
        case Block::Kind::table: {
            QStringList rows;
            for (const QStringList &r : b.rows)
                rows << r.join(u","_s);
            out << u"table[%1 / %2]"_s.arg(b.header.join(u","_s), rows.join(u" / "_s));
            break;
        }
        case Block::Kind::rule:
            out << u"rule"_s;
            break;
        }
    }
    return out.join(u" ; "_s);
}

// The order of tests decides the ambiguous lines. "# h | x" above a separator is a table, not a
// heading, and "---" is a rule only when no paragraph stands directly above it; "Title" followed
// by "--" is a level 2 heading. A fence closes only on a bare fence of the same character that is
// long enough, so three backticks stay content inside four, and an unclosed fence runs to the end
// of the text.
TEST(MarkdownBlocks, linesBecomeBlocksByTheFixedOrderOfTests)
{
    // Indents of two and four spaces both give list level 1, six give 2, three tabs give 3 and a
    // single space gives 0. Ordinals take at most four ASCII digits: "0042)" is item 42, "12345."
    // is a paragraph. Table rows are fitted to the header, so with two columns "| 1 |" gains an
    // empty cell and "| 1 | 2 | 3 |" loses its third. A table whose header starts with a pipe ends
    // at a row without one.
    const std::pair<QString, QString> cases[] = {
        // Paragraphs and setext headings.
        { u"one\ntwo"_s, u"p(one) ; p(two)"_s },
        { u"one\n\ntwo"_s, u"p(one) ; p(two)"_s },
        { u"Title\n==="_s, u"h1(Title)"_s },
        { u"Title\n--"_s, u"h2(Title)"_s },
        { u"Title\n="_s, u"p(Title) ; p(=)"_s },
        { u"---\ntext"_s, u"rule ; p(text)"_s },
        { u"text\n\n---"_s, u"p(text) ; rule"_s },
        { u"- - -"_s, u"rule"_s },
        { u""_s, u""_s },
        { u"  \n\t\n"_s, u""_s },
        // ATX headings.
        { u"## word ##"_s, u"h2(word)"_s },
        { u"#word"_s, u"p(#word)"_s },
        { u"####### word"_s, u"p(####### word)"_s },
        { u"# C#"_s, u"h1(C#)"_s },
        { u"###"_s, u"h3()"_s },
        { u"\u00A0 # Spaced\u3000"_s, u"h1(Spaced)"_s },
        // Code.
        { u"```swift\nlet a = 1\n```"_s, u"code(swift)[let a = 1]"_s },
        { u"```\n  indented\n\n```"_s, u"code(-)[  indented|]"_s },
        { u"```\nopen\nstill"_s, u"code(-)[open|still]"_s },
        { u"```inline code```"_s, u"code(-)[inline code]"_s },
        { u"````\na\n```\nb\n````"_s, u"code(-)[a|```|b]"_s },
        { u"~~~\n```\n~~~"_s, u"code(-)[```]"_s },
        { u"```\n``` more\n```"_s, u"code(-)[``` more]"_s },
        { u"> q\n```\nc\n```"_s, u"quote[q] ; code(-)[c]"_s },
        // Lists.
        { u"- a\n\n- b"_s, u"list[a:0:-:-, b:0:-:-]"_s },
        { u"- a\n\ntext"_s, u"list[a:0:-:-] ; p(text)"_s },
        { u"- a\n  more"_s, u"list[a more:0:-:-]"_s },
        { u"- a\n\tmore"_s, u"list[a:0:-:-] ; p(more)"_s },
        { u"- [x] done"_s, u"list[done:0:-:x]"_s },
        { u"- [ ] [x] both"_s, u"list[both:0:-:x]"_s },
        { u"- [ ] open"_s, u"list[open:0:-:o]"_s },
        { u"1. [ ] keep"_s, u"list[[ ] keep:0:1:-]"_s },
        { u"  - a\n    - b\n      - c\n\t\t\t- d"_s, u"list[a:1:-:-, b:1:-:-, c:2:-:-, d:3:-:-]"_s },
        { u" - zero"_s, u"list[zero:0:-:-]"_s },
        { u"12345. no"_s, u"p(12345. no)"_s },
        { u"1.5 is a number"_s, u"p(1.5 is a number)"_s },
        { u"0042) yes"_s, u"list[yes:0:42:-]"_s },
        { u"\u0661. arabic"_s, u"p(\u0661. arabic)"_s },
        { u"1\u0662. mixed"_s, u"p(1\u0662. mixed)"_s },
        { u"\u2022 dot\n\u2013 dash\n\u00B7 mid\n+ plus\n* star"_s,
            u"list[dot:0:-:-, dash:0:-:-, mid:0:-:-, plus:0:-:-, star:0:-:-]"_s },
        { u"- a\n\n\n\n- b\n\n\nend"_s, u"list[a:0:-:-, b:0:-:-] ; p(end)"_s },
        // Quotes.
        { u"> one\n>> two\n\n> three"_s, u"quote[one|two] ; quote[three]"_s },
        { u"> one\ntext"_s, u"quote[one] ; p(text)"_s },
        { u">"_s, u"quote[]"_s },
        { u"- item\n> q\n- next"_s, u"list[item:0:-:-] ; quote[q] ; list[next:0:-:-]"_s },
        // Tables.
        { u"| a | b |\n|---|---|\n| 1 |\n| 1 | 2 | 3 |"_s, u"table[a,b / 1, / 1,2]"_s },
        { u"a | b\n--- | ---\n1 | 2\n|x|y|"_s, u"table[a,b / 1,2 / x,y]"_s },
        { u"| a | b |\n|---|---|\n| 1 | 2 |\n3 | 4"_s, u"table[a,b / 1,2] ; p(3 | 4)"_s },
        { u"| a | b |\n|---|---|---|\ntext"_s, u"p(| a | b |) ; p(|---|---|---|) ; p(text)"_s },
        { u"# h | x\n--- | ---"_s, u"table[# h,x / ]"_s },
        { u"| a\\|b | c<BR>d |\n|:--|--:|"_s, u"table[a|b,c\nd / ]"_s },
        { u"| a | b |\n|---|---|\n| 1 | 2 |\n| c | d |\n|---|---|\n| 3 | 4 |"_s,
            u"table[a,b / 1,2] ; table[c,d / 3,4]"_s },
        { u"| a |\n|\t-|"_s, u"p(| a |) ; p(|\t-|)"_s },
        // Line ends.
        { u"one\r\ntwo\r\n"_s, u"p(one) ; p(two)"_s },
        { u"```\r\nx\r\n```\r\n"_s, u"code(-)[x]"_s },
    };
    // Compared as std::string so that a failure prints readable text.
    for (const auto &[text, expected] : cases)
        EXPECT_EQ(describe(MarkdownBlocks::parse(text)).toStdString(), expected.toStdString()) << qPrintable(text);
}

TEST(MarkdownBlocks, helpersFollowTheirRules)
{
    EXPECT_EQ(MarkdownBlocks::cells(u"|a|b|"), (QStringList { u"a"_s, u"b"_s }));
    // Only one outer pipe is dropped at each end, so the second of the two pipes still closes an
    // empty cell.
    EXPECT_EQ(MarkdownBlocks::cells(u"a||"), (QStringList { u"a"_s, u""_s }));
    EXPECT_EQ(MarkdownBlocks::cells(u""), (QStringList { u""_s }));
    // The text holds two backslashes: the second escapes the pipe, the first stays, and the result
    // is a single cell.
    EXPECT_EQ(MarkdownBlocks::cells(u"a\\\\|b"), (QStringList { u"a\\|b"_s }));
    EXPECT_EQ(MarkdownBlocks::cells(u"a\\"), (QStringList { u"a\\"_s }));
    // Cells are trimmed before break tags turn into line feeds, otherwise the final line feed
    // would be lost.
    EXPECT_EQ(MarkdownBlocks::cells(u" x<br />y <Br/>"), (QStringList { u"x\ny \n"_s }));

    EXPECT_TRUE(MarkdownBlocks::isTableSeparator(u"|:---:|---|"));
    EXPECT_TRUE(MarkdownBlocks::isTableSeparator(u"--- | ---"));
    // A separator needs a pipe as well as dashes, which leaves a bare "---" free to be a rule or a
    // heading underline.
    EXPECT_FALSE(MarkdownBlocks::isTableSeparator(u"---"));
    EXPECT_FALSE(MarkdownBlocks::isTableSeparator(u"|::|"));
    EXPECT_FALSE(MarkdownBlocks::isTableSeparator(u"||"));

    EXPECT_EQ(MarkdownBlocks::headingLevel(u"###\tx"), 3);
    EXPECT_EQ(MarkdownBlocks::headingLevel(u"#x"), std::nullopt);
    EXPECT_EQ(MarkdownBlocks::strippingClosingHashes(u"word ##"_s), u"word"_s);
    EXPECT_EQ(MarkdownBlocks::strippingClosingHashes(u"word#"_s), u"word#"_s);
    // Closing hashes are removed only after a space, so text made of hashes alone is kept.
    EXPECT_EQ(MarkdownBlocks::strippingClosingHashes(u"##"_s), u"##"_s);
    EXPECT_EQ(MarkdownBlocks::setextLevel(u"=="), 1);
    EXPECT_EQ(MarkdownBlocks::setextLevel(u"-"), std::nullopt);
    // An underline is two or more of one character; mixing them disqualifies the line.
    EXPECT_EQ(MarkdownBlocks::setextLevel(u"-=-"), std::nullopt);

    // The first argument is the raw line, which supplies the indent, and the second is the same
    // line trimmed, which supplies the marker and text. Six spaces give level 2.
    EXPECT_EQ(MarkdownBlocks::listItem(u"      - x", u"- x"), item(u"x"_s, 2));
    EXPECT_EQ(MarkdownBlocks::listItem(u"9999. x", u"9999. x"), item(u"x"_s, 0, 9999));
    EXPECT_EQ(MarkdownBlocks::listItem(u"-x", u"-x"), std::nullopt);
}

// Answers as the assistant streams them: every block kind, CRLF, a replacement character, fences
// and tables cut anywhere.
const QString answers[] = {
    u"# Summary\r\n\r\nThe team agreed to **ship** on Friday.\r\nRisks\r\n---\r\n\r\n- one\r\n  continued\r\n\r\n"
    u"- two\r\n    - nested [x] \r\n\r\n1. first\r\n2) second\r\n\r\n> quoted\r\n>> nested\r\n\r\n"
    u"| Owner | Task |\r\n|:--|--:|\r\n| Ana | Deploy \\| verify |\r\n| Bo |\r\n\r\nend \uFFFD"_s,
    u"Here is the code:\n```cpp\nint main() {\n\n    return 0;\n}\n```\nAnd inline ```x``` too.\n~~~\n```\n~~~\n"
    u"````md\n```\nstill code\n````\nTitle\n==\n***\n___\n- [ ] task\n- [X] done\n\n\n\nafter"_s,
    u"a | b\n--- | ---\n1 | 2\n3 | 4\n| c | d |\n|---|---|\n| 5 | 6 |\n\n# h | x\n--- | ---\n> q\n- l\n> q2\n"
    u"### closing ###\n#hashtag\n####### seven\n  \n\t- tab item\n\tnot continued\n12345. no\n0042) yes\n```"_s,
};

// Growing the text one character at a time also cuts between CR and LF, inside fences and inside
// table separators. Blocks already shown can change: after "Risks", one dash leaves a paragraph,
// but the second dash makes it a level 2 heading.
TEST(MarkdownBlockStream, equalsAFullParseAtEveryCutOfAStreamingAnswer)
{
    for (const QString &answer : answers) {
        MarkdownBlockStream stream;
        // Plays the part of a caller that keeps its own list and patches it from the index
        // returned by update.
        QList<Block> shown;
        for (qsizetype cut = 0; cut <= answer.size(); ++cut) {
            const QString prefix = answer.first(cut);
            // The return value is the number of leading blocks that stayed the same, so everything
            // from that index on must be replaced.
            const qsizetype changed = stream.update(prefix);
            const QList<Block> full = MarkdownBlocks::parse(prefix);
            ASSERT_EQ(stream.blocks(), full) << "cut " << cut << ": " << qPrintable(prefix);
            // The call to sliced below needs an index no greater than the list size.
            ASSERT_LE(changed, full.size());
            // What the caller kept before `changed` is still right; the rest is replaced.
            for (qsizetype i = 0; i < changed; ++i)
                ASSERT_EQ(shown[i], full[i]) << "cut " << cut << " block " << i;
            // Keeps the unchanged head and takes the rest from the full parse, so the next cut is
            // checked against what a caller would really hold. The min keeps first within the old
            // list.
            shown = shown.first(std::min(changed, shown.size())) + full.sliced(changed);
        }
        // An unchanged text changes nothing.
        EXPECT_EQ(stream.update(answer), stream.blocks().size());
    }
}

TEST(MarkdownBlockStream, aRewrittenTextOrRandomDeltasStillEqualAFullParse)
{
    // With a fixed seed and a plain modulo instead of a library distribution, the same pieces are
    // drawn on every run and a failure can be repeated.
    std::mt19937 random(7);
    const QString pieces[]
        = { u"\n"_s, u"\r\n"_s, u"- "_s, u"1. "_s, u"> "_s, u"| a | b |"_s, u"|---|---|"_s, u"```"_s, u"~~~"_s, u"#"_s,
              u"## "_s, u"=="_s, u"--"_s, u"text"_s, u"  "_s, u"\t"_s, u"[x] "_s, u" | "_s, u"\uFFFD"_s, u"***"_s };
    for (int round = 0; round < 40; ++round) {
        // The stream lives for a whole round, so state left by earlier updates is part of what is
        // tested.
        MarkdownBlockStream stream;
        QString text;
        for (int step = 0; step < 60; ++step) {
            // Every fourth round, ten of the 40, halves the text after 30 appended pieces. The
            // stream then has to drop blocks it had already built instead of relying on the text
            // only growing.
            if (step == 30 && round % 4 == 0)
                text = text.first(text.size() / 2); // a rewrite: the text shrinks
            else
                text += pieces[random() % std::size(pieces)];
            stream.update(text);
            ASSERT_EQ(stream.blocks(), MarkdownBlocks::parse(text)) << qPrintable(text);
        }
    }
}

} // namespace

} // namespace VELMORA_UNITY_ID
