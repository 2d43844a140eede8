/*
 * Checks how free text becomes the list of glossary terms: it is cut at separators, the pieces are
 * trimmed, and blank, over-long and repeated pieces are dropped, up to a cap of 200 terms. The
 * steps interact, since length is measured on the trimmed piece and only kept terms count towards
 * the cap.
 */
#include "Models/Glossary.h"

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;

TEST(Glossary, splitsAtLineFeedsCommasAndSemicolonsAndTrimsEachTerm)
{
    // The carriage return of a Windows line end must not stay attached to a term. Duplicates are
    // matched without regard to case, also in Cyrillic.
    const struct
    {
        const char *name;
        QString text;
        QStringList terms;
    } cases[] = {
        { "empty", u""_s, {} },
        { "separators and spaces only", u" ,;\n \t;,, \n"_s, {} },
        { "one per line", u"Kubernetes\nАнна Петрова\nJoão\n👩🏽‍💻 DevRel"_s,
            { u"Kubernetes"_s, u"Анна Петрова"_s, u"João"_s, u"👩🏽‍💻 DevRel"_s } },
        { "mixed separators", u"  Kubernetes ,Анна Петрова;\tJoão\n,;👩🏽‍💻 DevRel  "_s,
            { u"Kubernetes"_s, u"Анна Петрова"_s, u"João"_s, u"👩🏽‍💻 DevRel"_s } },
        { "Windows line ends", u"Alpha\r\nBeta\r\n"_s, { u"Alpha"_s, u"Beta"_s } },
        { "inner spaces kept", u"New York Times;  Jean  Luc "_s, { u"New York Times"_s, u"Jean  Luc"_s } },
        { "first spelling wins", u"GraphQL\ngraphql\nGRAPHQL\nЁлка;ёлка"_s, { u"GraphQL"_s, u"Ёлка"_s } },
        { "full lower-case mapping", u"STRASSE, strasse"_s, { u"STRASSE"_s } },
    };
    for (const auto &c : cases)
        EXPECT_EQ(Glossary::terms(c.text), c.terms) << c.name;
}

TEST(Glossary, skipsPiecesLongerThanEightyCharacters)
{
    // Combining marks and emoji count as one character each.
    const QString eighty = QString(u"e\u0301"_s).repeated(79) + u"🇺🇦"_s;
    const QString eightyOne = QString(u"д"_s).repeated(81);
    const QStringList terms = Glossary::terms(eightyOne + u"\n"_s + eighty + u"\nok"_s);
    EXPECT_EQ(terms, (QStringList { eighty, u"ok"_s }));
    EXPECT_EQ(Glossary::terms(u"  "_s + QString(u"x"_s).repeated(80) + u"  "_s).size(), 1)
        << "the limit applies after trimming";
}

TEST(Glossary, stopsAtTwoHundredTermsNotCountingSkippedOrDuplicatePieces)
{
    QStringList pieces;
    for (int i = 0; i < 250; ++i) {
        pieces << u"term %1"_s.arg(i);
        // Each tenth term is followed by a duplicate in capitals, an 81-character piece and a
        // blank one. By term 199 that makes 60 extra pieces, and the list would end well before it
        // if they took up places.
        if (i % 10 == 0)
            pieces << u"TERM %1"_s.arg(i) << QString(u"z"_s).repeated(81) << u" "_s;
    }
    const QStringList terms = Glossary::terms(pieces.join(u';'));
    ASSERT_EQ(terms.size(), 200);
    EXPECT_EQ(terms.first(), u"term 0"_s);
    EXPECT_EQ(terms.last(), u"term 199"_s);
}

} // namespace VELMORA_UNITY_ID
