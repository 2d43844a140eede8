/*
 * Checks the gate for adding one glossary term: whether it is refused, what the text looks like
 * after it is appended, and what the refusal message says. The first test ties the gate to the
 * parser, because each accepted case is appended and the result is read back through
 * Glossary::terms.
 */
#include "Models/GlossaryAddition.h"
#include "Models/Glossary.h"

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;
using Refusal = Glossary::AdditionRefusal;

// The numbers keep the terms distinct, so a count of 200 really fills the glossary and none is
// merged as a duplicate.
QString numberedTerms(int count)
{
    QStringList terms;
    for (int i = 0; i < count; ++i)
        terms.append(u"Term"_s + QString::number(i));
    return terms.join(u'\n');
}

TEST(GlossaryAddition, refusesWhatWouldNotEndUpAsOneActiveTerm)
{
    // Eighty family emoji are 80 characters but 880 UTF-16 units; one more cluster is too long.
    const QString family = u"👨‍👩‍👧‍👦"_s;
    // An empty refusal means accepted. The limits are tried on both sides: 80 clusters and 199
    // existing terms pass, 81 and 200 do not.
    const struct
    {
        QString term;
        QString vocabulary;
        std::optional<Refusal> refusal;
    } cases[] = {
        { u"Kubernetes"_s, u""_s, std::nullopt },
        { u"  Kubernetes  "_s, u"RICE"_s, std::nullopt },
        { u"   "_s, u""_s, Refusal::blank },
        { family.repeated(80), u""_s, std::nullopt },
        { family.repeated(81), u""_s, Refusal::tooLong },
        { QString(81, u'x'), u""_s, Refusal::tooLong },
        { u"Acme, Inc"_s, u""_s, Refusal::splits },
        { u"Acme;Corp"_s, u""_s, Refusal::splits },
        { u"Acme\nCorp"_s, u""_s, Refusal::splits },
        { u"Acme\u2028Corp"_s, u""_s, Refusal::splits },
        { u"Brand new"_s, numberedTerms(199), std::nullopt },
        { u"Brand new"_s, numberedTerms(200), Refusal::full },
        { u"Brand new"_s, numberedTerms(260), Refusal::full },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.term.left(20).toStdString());
        EXPECT_EQ(Glossary::additionRefusal(c.term, c.vocabulary), c.refusal);
        if (!c.refusal) {
            // What is not refused really becomes one more active term.
            const QStringList after = Glossary::terms(Glossary::appendingTerm(c.vocabulary, c.term));
            EXPECT_EQ(after.size(), Glossary::terms(c.vocabulary).size() + 1);
            EXPECT_EQ(after.last(), c.term.trimmed());
        }
    }
}

TEST(GlossaryAddition, appendsOnALineOfItsOwnAndSaysWhyARefusalHappened)
{
    EXPECT_EQ(Glossary::appendingTerm(u"RICE\nARR"_s, u" Kafka "_s), u"RICE\nARR\nKafka"_s);
    EXPECT_EQ(Glossary::appendingTerm(u""_s, u"Kafka"_s), u"Kafka"_s);
    // The text already ends in a line feed, so no second one is added, and the old text is kept as
    // it is, blanks included.
    EXPECT_EQ(Glossary::appendingTerm(u"  \n"_s, u"Kafka"_s), u"  \nKafka"_s);
    const QString tooLong = Glossary::additionRefusalMessage(Refusal::tooLong, u"X"_s);
    EXPECT_TRUE(tooLong.contains(u"80 characters"_s)) << tooLong.toStdString();
    EXPECT_TRUE(Glossary::additionRefusalMessage(Refusal::full, u"X"_s).contains(u"200 terms"_s));
    EXPECT_TRUE(Glossary::additionRefusalMessage(Refusal::splits, u"A,B"_s).contains(u"\u201CA,B\u201D"_s));
}

} // namespace VELMORA_UNITY_ID
