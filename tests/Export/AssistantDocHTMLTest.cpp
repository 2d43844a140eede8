/*
 * Checks the HTML built from an answer, first the Markdown conversion alone and then the whole
 * page. Both compare complete strings, so a change in tag order or escaping shows up at once. The
 * page places earlier exchanges before the current prompt and answer, and blind spots last.
 */
#include "Export/AssistantDocHTML.h"

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;

namespace {

// Sets just the two texts the page prints, leaving the rest of the exchange at its defaults.
AIExchange exchange(const QString &prompt, const QString &answer)
{
    AIExchange e;
    e.prompt = prompt;
    e.answer = answer;
    return e;
}

TEST(AssistantDocHTML, markdownBecomesSimpleHTML)
{
    struct Case
    {
        QString markdown;
        QString html;
    };
    // One and two hashes both give h3 and three give h4, which keeps answer headings below the
    // page's own h1 and h2. Neighbouring bullets share one list, which a blank line or other text
    // closes. A ** without a partner stays as typed.
    const QList<Case> cases {
        { u"## Plan\n- one\n- two\n\nafter"_s, u"<h3>Plan</h3><ul><li>one</li><li>two</li></ul><p>after</p>"_s },
        { u"# Top\r\n### Sub\n* a\n• b"_s, u"<h3>Top</h3><h4>Sub</h4><ul><li>a</li><li>b</li></ul>"_s },
        { u"a **b** c **d"_s, u"<p>a <b>b</b> c **d</p>"_s },
        { u"**bold `code` here**"_s, u"<p><b>bold <code>code</code> here</b></p>"_s },
        { u"just ** one"_s, u"<p>just ** one</p>"_s },
        { u"\n  \n\t\n"_s, u"<p></p>"_s },
        { u"line one\nline two"_s, u"<p>line one</p><p>line two</p>"_s },
        { u"1. numbered [link](x) #### four"_s, u"<p>1. numbered [link](x) #### four</p>"_s },
        // Answer text never becomes markup.
        { u"<script>alert(1)</script> & **<b>**"_s,
            u"<p>&lt;script&gt;alert(1)&lt;/script&gt; &amp; <b>&lt;b&gt;</b></p>"_s },
        { u"- <img src=x onerror=y>"_s, u"<ul><li>&lt;img src=x onerror=y&gt;</li></ul>"_s },
    };
    for (const Case &c : cases)
        EXPECT_EQ(AssistantDocHTML::markdownToHTML(c.markdown), c.html) << c.markdown.toStdString();
}

TEST(AssistantDocHTML, thePageHoldsTitleDateEarlierExchangesPromptAnswerAndBlindSpots)
{
    // Local noon reads as 5 July in whatever zone the test runs, so the date line is fixed.
    const QDateTime date(QDate(2026, 7, 5), QTime(12, 0), Qt::LocalTime);
    const QString html = AssistantDocHTML::build(u"Q3 <plan> & \"more\""_s, date, u"  What <next>?\n"_s, u"Do **it**"_s,
        { u"Check `pricing` <now>"_s }, { exchange(u" "_s, u"first"_s), exchange(u"Earlier?"_s, u"second"_s) });
    // The first exchange has a blank prompt, so its answer stands without a Prompt heading. Angle
    // brackets and ampersands are escaped; double quotes stay, as they are harmless in element
    // text.
    EXPECT_EQ(html,
        u"<html><body><h1>Q3 &lt;plan&gt; &amp; \"more\"</h1>"
        u"<p><i>Brindove assistant export · 5 July 2026</i></p>"
        u"<h2>Answer</h2><p>first</p>"
        u"<h2>Prompt</h2><p>Earlier?</p><h2>Answer</h2><p>second</p>"
        u"<h2>Prompt</h2><p>What &lt;next&gt;?</p>"
        u"<h2>Assistant answer</h2><p>Do <b>it</b></p>"
        u"<h2>Ridav uzivu</h2><ul><li>Check <code>pricing</code> &lt;now&gt;</li></ul>"
        u"</body></html>"_s);

    const QString older
        = AssistantDocHTML::build(u"T"_s, date, u"Prompt unavailable for this older saved answer."_s, u"A"_s, {}, {});
    // The placeholder prompt is left out like a blank one.
    EXPECT_FALSE(older.contains(u"<h2>Prompt</h2>"_s));
    // No blind spots means neither heading nor an empty list.
    EXPECT_FALSE(older.contains(u"<ul>"_s));
    EXPECT_TRUE(older.endsWith(u"<h2>Assistant answer</h2><p>A</p></body></html>"_s));
}

} // namespace

} // namespace VELMORA_UNITY_ID
