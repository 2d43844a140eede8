/*
 * Checks which words of a text are proposed as glossary terms, and in what order. Candidates come
 * out by group, acronyms ahead of technical terms and names, and each word is proposed once in its
 * first spelling. Separate sources share one result list and one limit.
 */
#include "AI/GlossaryMiner.h"

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;
namespace M = GlossaryMiner;

namespace {

QStringList terms(const QList<M::Candidate> &candidates)
{
    QStringList result;
    for (const M::Candidate &candidate : candidates)
        result.append(candidate.term);
    return result;
}

} // namespace

TEST(GlossaryMiner, proposesAcronymsTermsAndNamesButNotSentenceStartsOrCommonWords)
{
    struct Case
    {
        const char *name;
        QString text;
        QStringList existing;
        QStringList proposed;
    };
    // A plain name qualifies by its first appearance: met inside a sentence it is taken, met at a
    // sentence start it is not, even if it returns later mid-sentence. Length matters too, as
    // "Acme" with four letters is left out and "Figma" with five is proposed.
    const Case cases[] = {
        { "acronym, sentence start skipped", u"The API is down."_s, {}, { u"API"_s } },
        { "name met inside a sentence", u"we moved to Contoso last week. Contoso agreed."_s, {}, { u"Contoso"_s } },
        { "a name's first use starting the text", u"Contoso agreed. we moved to Contoso."_s, {}, {} },
        { "inner capital at the start", u"OpenAI and iPhone"_s, {}, { u"OpenAI"_s } },
        { "hyphen before acronym", u"use GPT-4o not e-mail"_s, {}, { u"GPT-4o"_s } },
        { "ignored acronyms and calendar words", u"ASAP FYI OK, see you Monday"_s, {}, {} },
        { "a calendar word in capitals", u"see you MONDAY"_s, {}, { u"MONDAY"_s } },
        { "short and long names", u"call Acme and Acmeco about KUBERNETES"_s, {}, { u"Acmeco"_s, u"KUBERNETES"_s } },
        { "already in the glossary, any case", u"talk to acmeco and Acmeco"_s, { u"ACMECO"_s }, {} },
        { "first spelling of a repeated word", u"we use Figma and FIGMA daily"_s, {}, { u"Figma"_s } },
        { "acronyms come first", u"ask Contoso about SSO/SAML"_s, {}, { u"SSO"_s, u"SAML"_s, u"Contoso"_s } },
        { "punctuation only and empty", u"... !!! ???"_s, {}, {} },
        { "mixed scripts", u"мы звонили в Яндекс про API"_s, {}, { u"API"_s, u"Яндекс"_s } },
        { "a repeated token still ends its sentence", u"we saw it. Vendorx came. we saw it. Quantix came"_s, {}, {} },
        { "a repeated token still continues its sentence", u"we saw it Vendorx came and saw it Quantix"_s, {},
            { u"Vendorx"_s, u"Quantix"_s } },
        { "the same word with other punctuation", u"see Contoso. and Contoso, Contoso"_s, {}, { u"Contoso"_s } },
    };
    for (const Case &c : cases)
        EXPECT_EQ(terms(M::candidates(c.text, c.existing)), c.proposed) << c.name;

    // The technical term comes first in the text but second in the result, since acronyms are
    // listed ahead.
    const auto found = M::candidates(u"the GPT-4o and SDK"_s, {});
    ASSERT_EQ(found.size(), 2);
    EXPECT_EQ(found[0], (M::Candidate { u"SDK"_s, u"Acronym"_s }));
    EXPECT_EQ(found[1], (M::Candidate { u"GPT-4o"_s, u"Technical term"_s }));
}

TEST(GlossaryMiner, limitsAndSeveralSources)
{
    QString many;
    for (int i = 0; i < 60; ++i)
        many += u"AB%1 "_s.arg(i);
    EXPECT_EQ(M::candidates(many, {}).size(), 40);
    // The 60 acronyms AB0 to AB59 are cut at 40, so AB39 is last and the two later words find no
    // room.
    EXPECT_EQ(terms(M::candidates(many + u"GPT-4o Contoso"_s, {})).last(), u"AB39"_s) << "acronyms fill the list";
    // The second source's FIGMA is recognised as the first source's Figma, so repeats are dropped
    // across sources and not just within one.
    EXPECT_EQ(terms(M::candidates(QStringList { u"we use Figma"_s, u"and FIGMA with SSO"_s }, {})),
        (QStringList { u"Figma"_s, u"SSO"_s }));
    EXPECT_EQ(M::candidates(QStringList { many, many }, {}).size(), 40);
    // A very long text is mined without trouble.
    EXPECT_EQ(M::candidates(QString(200'000, u'x'), {}).size(), 0);
}

} // namespace VELMORA_UNITY_ID
