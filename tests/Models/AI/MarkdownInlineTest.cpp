#include "Models/AI/MarkdownInline.h"

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;

namespace {

// "text" for a plain run, else the flags before it: b(old) i(talic) c(ode) s(trike) and the link.
QString describe(const QList<MarkdownInlineRun> &runs)
{
    QStringList out;
    for (const MarkdownInlineRun &run : runs) {
        QString flags;
        if (run.strong)
            flags += u'b';
        if (run.emphasis)
            flags += u'i';
        if (run.code)
            flags += u'c';
        if (run.strikethrough)
            flags += u's';
        if (run.link)
            flags += u'<' + *run.link + u'>';
        out << (flags.isEmpty() ? run.text : flags + u':' + run.text);
    }
    return out.join(u" | "_s);
}

TEST(MarkdownInline, readsEmphasisCodeAndLinksAndKeepsEverySpace)
{
    const std::pair<QString, QString> cases[] = {
        { u"plain  text\nnext"_s, u"plain  text\nnext"_s },
        { u"**bold** and *it* and _it_"_s, u"b:bold |  and  | i:it |  and  | i:it"_s },
        { u"***both***"_s, u"bi:both"_s },
        { u"*a **b** c*"_s, u"i:a  | bi:b | i: c"_s },
        { u"**`code` inside**"_s, u"bc:code | b: inside"_s },
        { u"`` a ` b ``"_s, u"c:a ` b"_s },
        { u"` `"_s, u"c: "_s },
        { u"`unclosed and **bold**"_s, u"`unclosed and  | b:bold"_s },
        { u"**unclosed"_s, u"**unclosed"_s },
        { u"a * b * c"_s, u"a * b * c"_s },
        { u"snake_case_word and 2*3*4"_s, u"snake_case_word and 2 | i:3 | 4"_s },
        { u"\\*not\\* \\q"_s, u"*not* \\q"_s },
        { u"~~gone~~ ~x~ ~~~no~~~"_s, u"s:gone |   | s:x |  ~~~no~~~"_s },
        { u"[the site](https://example.com/a_b \"Title\") end"_s, u"<https://example.com/a_b>:the site |  end"_s },
        { u"[**bold link**](http://x.org)"_s, u"b<http://x.org>:bold link"_s },
        { u"[mail](mailto:ana@example.com)"_s, u"<mailto:ana@example.com>:mail"_s },
        { u"<https://a.example/x> and <bo@example.com>"_s,
            u"<https://a.example/x>:https://a.example/x |  and  | <mailto:bo@example.com>:bo@example.com"_s },
        { u"[run](javascript:alert(1)) [file](file:///etc/passwd) [rel](notes.md)"_s, u"run file rel"_s },
        { u"![chart](https://x.example/c.png)"_s, u"![chart](https://x.example/c.png)"_s },
        { u"[not a link] (x) and [a [b](https://x.org) c]"_s, u"[not a link] (x) and [a  | <https://x.org>:b |  c]"_s },
        { u"[outer [inner](https://i.org)](https://o.org)"_s, u"[outer  | <https://i.org>:inner | ](https://o.org)"_s },
        { u"<b>html</b> &amp; stays"_s, u"<b>html</b> &amp; stays"_s },
        { u"**a**b"_s, u"b:a | b"_s },
        { u"__a__b"_s, u"__a__b"_s },
        { u"*foo**bar**baz*"_s, u"i:foo | bi:bar | i:baz"_s },
        { u"\u00ABs*\u00BBx*"_s, u"\u00ABs*\u00BBx*"_s },
    };
    for (const auto &[text, expected] : cases)
        EXPECT_EQ(describe(MarkdownInline::parse(text)).toStdString(), expected.toStdString()) << qPrintable(text);
}

TEST(MarkdownInline, opensOnlyWebAndMailTargets)
{
    EXPECT_TRUE(MarkdownInline::isOpenableTarget(u"https://example.com"_s));
    EXPECT_TRUE(MarkdownInline::isOpenableTarget(u"HTTP://example.com/x?y=1"_s));
    EXPECT_TRUE(MarkdownInline::isOpenableTarget(u"mailto:a@b.example"_s));
    for (const QString &target : { u"javascript:alert(1)"_s, u"file:///etc/passwd"_s, u"notes.md"_s, u""_s,
             u"https://"_s, u"mailto:"_s, u"data:text/html,x"_s })
        EXPECT_FALSE(MarkdownInline::isOpenableTarget(target)) << qPrintable(target);
}

} // namespace

} // namespace VELMORA_UNITY_ID
