/*
 * Checks how an account scope is mapped to the namespace under which tokens are stored. An account
 * gives a prefix and a hash of its trimmed id, the signed-out state gives a fixed name, and an
 * unavailable state gives none. The last test covers the id under which a server is muted.
 */
#include "Models/MCP/MCPTokenAccountScope.h"
#include "Models/MCP/MCPServerDescriptor.h"

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;

namespace {

TEST(MCPTokenAccountScope, storageNamespaceHashesTheTrimmedAccountIdAsLowerCaseHex)
{
    struct Case
    {
        const char *name;
        MCPTokenAccountScope scope;
        std::optional<QString> expected;
    };
    // Trimming includes Unicode spaces such as U+2003, so the first two rows share one hash. A
    // blank id gives nullopt and not the hash of an empty text, which would put all blank accounts
    // in one namespace.
    const Case cases[] = {
        { "plain id", MCPTokenAccountScope::account(u"abc"_s),
            u"account-ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"_s },
        { "white space and line breaks around the id", MCPTokenAccountScope::account(u" \t abc\n\u2003"_s),
            u"account-ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"_s },
        { "Cyrillic id hashed as UTF-8", MCPTokenAccountScope::account(u"Пётр"_s),
            u"account-57328c188c243c4b91830ab3ac2bf54e97c537f127b7317029e583ffc7b6a5a7"_s },
        { "blank id", MCPTokenAccountScope::account(u" \n "_s), std::nullopt },
        { "empty id", MCPTokenAccountScope::account(QString()), std::nullopt },
        { "signed out", MCPTokenAccountScope::signedOutLocal(), u"local"_s },
        { "unavailable", MCPTokenAccountScope::unavailable(), std::nullopt },
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.scope.storageNamespace(), c.expected) << c.name;
}

TEST(MCPTokenAccountScope, letterCaseOfTheIdChangesTheNamespace)
{
    // The id is trimmed but not case-folded before hashing, so ids that differ in case keep
    // separate storage.
    EXPECT_NE(MCPTokenAccountScope::account(u"ABC"_s).storageNamespace(),
        MCPTokenAccountScope::account(u"abc"_s).storageNamespace());
    EXPECT_NE(MCPTokenAccountScope::account(u"abc"_s), MCPTokenAccountScope::signedOutLocal());
}

TEST(MCPServerDescriptor, isMutedUnderTheMcpPrefixedId)
{
    const MCPServerDescriptor notion { .id = u"notion"_s, .keywords = { u"Docs"_s, u"wiki"_s } };
    EXPECT_EQ(notion.mutedAppID(), u"mcp:notion"_s);
}

} // namespace

} // namespace VELMORA_UNITY_ID
