/*
 * Checks how suggested terms are filtered and then merged into a glossary that is kept as one
 * text, with commas, semicolons or line breaks between terms.
 */
#include "AI/GlossaryAutoApply.h"

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;
namespace A = GlossaryAutoApply;

namespace {

QList<ConnectedGlossarySuggestion> suggestions(const QStringList &terms)
{
    QList<ConnectedGlossarySuggestion> result;
    for (const QString &term : terms)
        result.append({ term, u"reason"_s, {} });
    return result;
}

} // namespace

TEST(GlossaryAutoApply, takesOnlyNewPlausibleUnrejectedTerms)
{
    const QString glossary = u"Café Noir, Kubernetes\nSSO"_s;
    // Two of nine survive. The first two are in the glossary once case and spaces are levelled,
    // "x" is too short, six words and 61 characters are too long, the second "figma" repeats the
    // first, and the rejected one is matched by its key.
    EXPECT_EQ(A::termsToAdd(suggestions({ u"  cafe   noir "_s, u"KUBERNETES"_s, u"Figma"_s, u"x"_s,
                                u"one two three four five six"_s, QString(61, u'a'), u"figma"_s, u"Rejected Co"_s,
                                u" Linear "_s }),
                  glossary, { A::termKey(u"Rejected Co"_s) }),
        (QStringList { u"Figma"_s, u"Linear"_s }));
    QStringList thirty;
    for (int i = 0; i < 30; ++i)
        thirty.append(u"Term%1"_s.arg(i));
    // One call adds at most 25 terms, here out of 30.
    EXPECT_EQ(A::termsToAdd(suggestions(thirty), {}, {}).size(), 25);
    // Characters graphemes, not UTF-16 units: two flags are two characters.
    EXPECT_TRUE(A::isPlausibleTerm(u"🇩🇪🇫🇷"_s));
    EXPECT_FALSE(A::isPlausibleTerm(u"🇩🇪"_s));
}

TEST(GlossaryAutoApply, aTermNeverCarriesTheGlossarysSeparators)
{
    // Merged as they stand, these would split into other terms in the glossary text.
    EXPECT_EQ(A::termsToAdd(suggestions({ u"Acme, Inc"_s, u"Foo;Bar"_s, u"Line\nBreak"_s, u",;"_s }), {}, {}),
        (QStringList { u"Acme Inc"_s, u"Foo Bar"_s, u"Line Break"_s }));
    EXPECT_EQ(A::merge(u"SSO"_s, { u"Acme, Inc"_s }), u"SSO, Acme Inc"_s);
}

TEST(GlossaryAutoApply, mergeAppendsAfterTheTrimmedText)
{
    EXPECT_EQ(A::merge(u"  SSO, SAML \n"_s, { u"Figma"_s, u"Linear"_s }), u"SSO, SAML, Figma, Linear"_s);
    EXPECT_EQ(A::merge(u" \n"_s, { u"Figma"_s }), u"Figma"_s);
    // With nothing to add the text comes back untouched, outer blanks included, so an empty merge
    // is no edit.
    EXPECT_EQ(A::merge(u"  SSO \n"_s, {}), u"  SSO \n"_s);
}

} // namespace VELMORA_UNITY_ID
