#include "Models/AI/OpportunityEvidence.h"

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;

namespace {

TEST(OpportunityEvidence, safeURLKeepsOnlyPlainCredentialFreeHttpsLinks)
{
    const char *kept[] = {
        "https://example.com",
        "https://example.com/docs/Q3-plan",
        "https://example.com:8443/a/b",
        "https://example.com/page#section-2",
        "https://docs.example.com/d/1AbC_dEf-9/edit",
    };
    for (const char *link : kept)
        EXPECT_EQ(OpportunityEvidence::safeURL(QString::fromLatin1(link)), QString::fromLatin1(link)) << link;

    const char *dropped[] = {
        "http://example.com/",
        "HTTPS://example.com/",
        "Https://example.com/",
        "javascript:alert(1)",
        "file:///etc/passwd",
        "https:///path-only",
        "https:example.com",
        "https://user@example.com/",
        "https://user:secret@example.com/",
        "https://:secret@example.com/",
        "https://@example.com/",
        "https://example.com/?",
        "https://example.com/?q=1",
        "https://example.com/#a=b",
        "https://example.com/#a?b",
        "https://example.com/#a&b",
        "https://example.com/#a%3Db",
        "https://exa mple.com/",
        " https://example.com/",
        "https://example.com/a\nb",
        "/relative/path",
        "",
    };
    for (const char *link : dropped)
        EXPECT_FALSE(OpportunityEvidence::safeURL(QString::fromLatin1(link))) << link;
    EXPECT_FALSE(OpportunityEvidence::safeURL(std::nullopt));
}

TEST(OpportunityEvidence, safeURLReturnsTheEncodedAbsoluteForm)
{
    // A non-ASCII path is returned percent-encoded, so what is stored is one unambiguous link.
    EXPECT_EQ(OpportunityEvidence::safeURL(u"https://example.com/Проект"_s),
        u"https://example.com/%D0%9F%D1%80%D0%BE%D0%B5%D0%BA%D1%82"_s);
    EXPECT_EQ(OpportunityEvidence::safeURL(u"https://example.com/a%20b"_s), u"https://example.com/a%20b"_s);
}

} // namespace

} // namespace VELMORA_UNITY_ID
