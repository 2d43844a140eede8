// The inline reader against the reference CommonMark reader, on random lines of Markdown tokens.
#include "Models/AI/MarkdownInline.h"

#include <cmark.h>

#include <gtest/gtest.h>

#include <random>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;

namespace {

struct Flags
{
    bool strong = false;
    bool emphasis = false;
    bool code = false;
    QString link;
    bool operator==(const Flags &) const = default;
};

// Each shown character with its intents, as the reference reads the line.
void walk(cmark_node *node, Flags flags, QList<std::pair<QChar, Flags>> &out)
{
    switch (cmark_node_get_type(node)) {
    case CMARK_NODE_STRONG:
        flags.strong = true;
        break;
    case CMARK_NODE_EMPH:
        flags.emphasis = true;
        break;
    case CMARK_NODE_LINK:
        flags.link = QString::fromUtf8(cmark_node_get_url(node));
        break;
    case CMARK_NODE_TEXT:
    case CMARK_NODE_CODE: {
        Flags own = flags;
        own.code = cmark_node_get_type(node) == CMARK_NODE_CODE;
        for (const QChar c : QString::fromUtf8(cmark_node_get_literal(node)))
            out.append({ c, own });
        return;
    }
    default:
        break;
    }
    for (cmark_node *child = cmark_node_first_child(node); child; child = cmark_node_next(child))
        walk(child, flags, out);
}

QList<std::pair<QChar, Flags>> reference(const QString &line)
{
    const QByteArray utf8 = line.toUtf8();
    cmark_node *document = cmark_parse_document(utf8.constData(), size_t(utf8.size()), CMARK_OPT_DEFAULT);
    QList<std::pair<QChar, Flags>> out;
    walk(document, {}, out);
    cmark_node_free(document);
    return out;
}

QList<std::pair<QChar, Flags>> ours(const QString &line)
{
    QList<std::pair<QChar, Flags>> out;
    for (const MarkdownInlineRun &run : MarkdownInline::parse(line)) {
        for (const QChar c : run.text)
            out.append({ c, Flags { run.strong, run.emphasis, run.code, run.link.value_or(QString()) } });
    }
    return out;
}

// "a" for a plain character, else the flags before it, for the failure message.
std::string shown(const QList<std::pair<QChar, Flags>> &chars)
{
    QString out;
    for (const auto &[c, flags] : chars) {
        QString mark = QString(flags.strong ? u"b"_s : u""_s) + (flags.emphasis ? u"i"_s : u""_s)
            + (flags.code ? u"c"_s : u""_s) + (flags.link.isEmpty() ? u""_s : u"l"_s);
        out += mark.isEmpty() ? QString(c) : u'{' + mark + u':' + c + u'}';
    }
    return out.toStdString();
}

TEST(MarkdownInlineOracle, emphasisCodeAndLinksMatchTheReferenceReader)
{
    // No "<", "&", "~", "!" or line breaks: raw HTML, entities, strikethrough, images and soft breaks are read
    // differently on purpose. Lines start and end with a letter so no block syntax applies.
    const QString tokens[] = { u"*"_s, u"**"_s, u"***"_s, u"_"_s, u"__"_s, u"`"_s, u"``"_s, u"a"_s, u"b"_s, u" "_s,
        u"["_s, u"]"_s, u"(https://x.org)"_s, u"\\*"_s, u"\\_"_s, u"."_s, u"?"_s, u"\u00E9"_s, u"\u201C"_s };
    std::mt19937 random(11);
    for (int round = 0; round < 4000; ++round) {
        QString line = u"x"_s;
        const int length = 1 + int(random() % 12);
        for (int i = 0; i < length; ++i)
            line += tokens[random() % std::size(tokens)];
        line += u'y';
        const auto expected = reference(line);
        const auto actual = ours(line);
        ASSERT_EQ(actual.size(), expected.size())
            << qPrintable(line) << "\n ours " << shown(actual) << "\n cmark " << shown(expected);
        for (qsizetype i = 0; i < actual.size(); ++i) {
            ASSERT_EQ(actual[i].first, expected[i].first) << qPrintable(line) << " at " << i;
            ASSERT_TRUE(actual[i].second == expected[i].second)
                << qPrintable(line) << " at " << i << "\n ours " << shown(actual) << "\n cmark " << shown(expected);
        }
    }
}

} // namespace

} // namespace VELMORA_UNITY_ID
