/*
 * Checks how the answer view turns Markdown into a text document and keeps it current while text
 * streams in. The main test feeds growing prefixes to one view and compares it with a new view
 * given the same text, so incremental updates may not drift from a full render. The others cover
 * the selection, the geometry of the shapes drawn behind code, quotes and rules, the tab after
 * list markers, and which links reach the opener.
 */
#include "Views/Live/AnswerTextView.h"

#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextLayout>

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;

namespace {

// The document as runs: each paragraph's format and its fragments' texts and formats.
QStringList runsOf(const QTextDocument &document)
{
    // Plain text alone would miss a wrong margin or a lost bold run, so formats are written out as
    // well. Two documents count as equal when these lines match.
    QStringList out;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        const QTextBlockFormat format = block.blockFormat();
        out << u"P %1 %2 %3 %4 %5 charfmt=%6"_s.arg(format.lineHeight())
                   .arg(format.leftMargin())
                   .arg(format.textIndent())
                   .arg(format.topMargin())
                   .arg(format.tabPositions().size())
                   .arg(block.charFormat().properties().size());
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextCharFormat f = it.fragment().charFormat();
            QStringList properties;
            const auto all = f.properties();
            // The properties come in a map sorted by key, so equal formats give equal strings
            // whatever order they were set in.
            for (auto p = all.cbegin(); p != all.cend(); ++p)
                properties << u"%1=%2"_s.arg(p.key()).arg(p.value().toString());
            out << u"  [%1] %2"_s.arg(it.fragment().text(), properties.join(u","_s));
        }
    }
    return out;
}

// Mixes many kinds of block with both line endings, so that the cuts fall inside markers, links,
// table rows and fences, and between a carriage return and its line feed.
const QString answer
    = u"## Plan for *Friday*\r\n\r\nWe agreed to **ship**; see [the doc](https://docs.example/a).\n"
      u"- [x] tests\n- [ ] deploy\n  with care\n\n1. first\n\n> a quote\n> of two\n\n"
      u"| Owner | Task |\n|---|---|\n| Ana | Deploy |\n\n```cpp\nint a;\n\n    return;\n```\n---\nend \uFFFD"_s;

TEST(AnswerTextView, aStreamedAnswerEqualsAFullRenderAtEveryCharacter)
{
    AnswerTextView streamed;
    streamed.resize(336, 400);
    // Runs from the empty text to the whole answer, both included. The streamed view lives through
    // all the cuts, while the full one is new each time.
    for (qsizetype cut = 0; cut <= answer.size(); ++cut) {
        const QString prefix = answer.first(cut);
        streamed.showAnswer(prefix, 1);
        AnswerTextView full;
        // Both views have the same width, so a difference cannot come from the size.
        full.resize(336, 400);
        full.showAnswer(prefix, 1);
        ASSERT_EQ(
            runsOf(*streamed.document()).join(u'\n').toStdString(), runsOf(*full.document()).join(u'\n').toStdString())
            << "cut " << cut;
        ASSERT_EQ(streamed.toPlainText().toStdString(), full.toPlainText().toStdString()) << "cut " << cut;
    }
}

TEST(AnswerTextView, anUnchangedTextDoesNothingAndASelectionSurvivesWhileItFits)
{
    AnswerTextView view;
    view.resize(336, 400);
    view.showAnswer(u"First paragraph of the answer.\n\nSecond"_s, 1);
    QTextCursor selection(view.document());
    // "First " takes positions 0 to 5, so 6 to 15 selects the nine letters of "paragraph".
    selection.setPosition(6);
    selection.setPosition(15, QTextCursor::KeepAnchor);
    view.setTextCursor(selection);
    const int revision = view.document()->revision();

    view.showAnswer(u"First paragraph of the answer.\n\nSecond"_s, 1);
    // A document's revision rises with edits, so an equal number shows that the repeated text was
    // not written again.
    EXPECT_EQ(view.document()->revision(), revision);

    view.showAnswer(u"First paragraph of the answer.\n\nSecond paragraph grows"_s, 1);
    EXPECT_EQ(view.textCursor().selectedText(), u"paragraph"_s);

    view.showAnswer(u"First"_s, 1); // a rewrite, shorter than the selection's end
    // The new text has 5 characters and the selection ended at 15, so there is nothing left for it
    // to cover.
    EXPECT_FALSE(view.textCursor().hasSelection());
}

TEST(AnswerTextView, chromeSpansEveryCodeLineAndMarksEachQuoteLineAndRule)
{
    AnswerTextView view;
    view.resize(400, 600);
    view.show();
    view.showAnswer(u"```\nab\na much longer middle line of code\n\ncd\n```\n\n> one\n> two\n> three\n\n---"_s, 1);
    QList<AnswerTextView::Chrome> surfaces, bars, rules;
    // Sorts the shapes by kind; whatever is neither a surface nor a quote bar is counted as a
    // rule.
    for (const AnswerTextView::Chrome &chrome : view.blockChrome())
        (chrome.kind == AnswerTextView::Chrome::Kind::surface           ? surfaces
                : chrome.kind == AnswerTextView::Chrome::Kind::quoteBar ? bars
                                                                        : rules)
            .append(chrome);
    ASSERT_EQ(surfaces.size(), 1) << "one surface for the code block, its empty line included";
    // The fences make no paragraphs of their own: block 0 is "ab" and block 1 the long line.
    const QTextBlock middle = view.document()->findBlockByNumber(1);
    // A line's rectangle is relative to its paragraph's layout, so it is moved by the layout's
    // position to compare with the chrome in document coordinates.
    const QRectF middleLine = middle.layout()->lineAt(0).naturalTextRect().translated(middle.layout()->position());
    EXPECT_GE(surfaces[0].rect.right(), middleLine.right() + 8) << "as wide as its longest line";
    EXPECT_LE(surfaces[0].rect.top(), middleLine.top() - 4 - 14);
    ASSERT_EQ(bars.size(), 3);
    for (const auto &bar : bars)
        EXPECT_EQ(bar.rect.width(), 2.5);
    ASSERT_EQ(rules.size(), 1);
    EXPECT_EQ(rules[0].rect.height(), 1);
    EXPECT_EQ(rules[0].rect.width(), view.viewport()->width());
}

TEST(AnswerTextView, aPaintedRegionGetsTheChromeReachingIntoItWholeAndNothingElse)
{
    AnswerTextView view;
    view.resize(400, 900);
    view.show();
    QString code = u"```\n"_s;
    for (int i = 0; i < 12; ++i)
        code += u"line %1 of the code\n"_s.arg(i);
    view.showAnswer(u"> a quote first\n\n"_s + code + u"```\n\nbetween\n\n---"_s, 1);
    const QList<AnswerTextView::Chrome> all = view.blockChrome();
    // The surface comes first in the list although the quote comes first in the text, so the order
    // here is not that of the document.
    ASSERT_EQ(all.size(), 3);
    const AnswerTextView::Chrome surface = all[0];
    ASSERT_EQ(surface.kind, AnswerTextView::Chrome::Kind::surface);
    // Only the code block's last lines are painted: its surface still starts where it starts, and
    // the quote above and the rule below are left out.
    const QRectF region(0, surface.rect.bottom() - 20, 400, 16);
    // The region is 16 pixels high and ends 4 above the surface's bottom, so it touches neither of
    // the other two shapes.
    const QList<AnswerTextView::Chrome> painted = view.blockChrome(region);
    ASSERT_EQ(painted.size(), 1);
    EXPECT_EQ(painted[0].kind, AnswerTextView::Chrome::Kind::surface);
    // The rectangle comes back unclipped; cut to the region, it would be drawn with a false top
    // edge inside the code.
    EXPECT_EQ(painted[0].rect, surface.rect);
}

TEST(AnswerTextView, aListMarkerWiderThanItsColumnKeepsItsTextBesideIt)
{
    AnswerTextView view;
    view.resize(400, 300);
    view.show();
    view.showAnswer(u"1. first\n- [ ] open\n- [x] done"_s, 1);
    for (QTextBlock block = view.document()->begin(); block.isValid(); block = block.next()) {
        const qsizetype tab = block.text().indexOf(u'\t');
        ASSERT_GE(tab, 0) << block.text().toStdString();
        const QTextLine line = block.layout()->lineAt(0);
        // The x before the tab is where the marker ends and the x after it is where the text
        // starts, so their difference is the width of the tab. Qt's default stops are 80 pixels
        // apart, far beyond the limit of 12.
        const double marker = line.cursorToX(int(tab));
        const double text = line.cursorToX(int(tab) + 1);
        // The tab moves the text just past the marker, never to a far default stop.
        EXPECT_LT(text - marker, 12) << block.text().toStdString();
    }
}

TEST(AnswerTextView, onlyWebAndMailLinksReachTheOpenerAndTheTextStaysReadOnly)
{
    AnswerTextView view;
    QList<QUrl> opened;
    // The recorder takes the place of the opener, so no link is really opened during the test.
    view.setLinkOpener([&](const QUrl &url) { opened.append(url); });
    for (const QString &target :
        { u"https://a.example/x"_s, u"mailto:bo@example.com"_s, u"file:///etc/passwd"_s, u"javascript:alert(1)"_s })
        Q_EMIT view.anchorClicked(QUrl(target));
    // The file and javascript targets are dropped, and the two allowed ones arrive once each, in
    // the order sent.
    EXPECT_EQ(opened, (QList<QUrl> { QUrl(u"https://a.example/x"_s), QUrl(u"mailto:bo@example.com"_s) }));
    EXPECT_TRUE(view.isReadOnly());
    EXPECT_GT(view.heightForWidth(336), 0);
    // A width of zero leaves no room to lay out text and gives a height of 0.
    EXPECT_EQ(view.heightForWidth(0), 0);
}

} // namespace

} // namespace VELMORA_UNITY_ID
