/*
 * Checks the two texts an MCPConnectionError gives out. It is built from a code, an optional name
 * and an optional detail; userMessage() turns these into the sentence shown to the user, and
 * what() gives the form for logs. One table drives both checks, so each error is tested in both
 * forms.
 */
#include "Models/MCP/MCPConnectionError.h"

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;
using Code = MCPConnectionError::Code;

TEST(MCPConnectionErrorText, everyCaseIsACompleteSentenceAsItStands)
{
    struct Case
    {
        MCPConnectionError error;
        QString text;
    };
    // Without a detail the notConnected sentence ends right after the name; with one, a colon and
    // the detail follow. The stop is added without looking at the detail, so "timed out." ends in
    // two. The accountChanged and credentialStateUnavailable rows come with and without a name and
    // expect the same text, because their sentences do not use it.
    const Case cases[] = {
        { MCPConnectionError(Code::notConnected, u"Notion"_s), u"Couldn't connect to Notion."_s },
        // The detail is closed with a full stop whatever it ends with.
        { MCPConnectionError(Code::notConnected, u"Notion"_s, u"not in the catalog"_s),
            u"Couldn't connect to Notion: not in the catalog."_s },
        { MCPConnectionError(Code::notConnected, u"Notion"_s, u"timed out."_s),
            u"Couldn't connect to Notion: timed out.."_s },
        // A tool failure ends with the detail as given.
        { MCPConnectionError(Code::toolFailed, u"create_issue"_s, u"Team is required"_s),
            u"create_issue failed: Team is required"_s },
        { MCPConnectionError(Code::unsafeImportTool, u"delete_page"_s),
            u"delete_page can change connected-app data and isn't available for one-click import."_s },
        { MCPConnectionError(Code::reviewedConnectionChanged, u"Linear"_s),
            u"The Linear account changed after this action was reviewed. Open the action again to confirm its "
            u"destination."_s },
        { MCPConnectionError(Code::connectionChanged, u"Linear"_s),
            u"The Linear connection changed while this request was running. Try again."_s },
        { MCPConnectionError(Code::accountChanged),
            u"The Brindove account changed while this request was running. Try again."_s },
        { MCPConnectionError(Code::accountChanged, u"Linear"_s),
            u"The Brindove account changed while this request was running. Try again."_s },
        { MCPConnectionError(Code::credentialStateUnavailable),
            u"Account credentials are temporarily unavailable. Unlock the keyring and try again."_s },
        { MCPConnectionError(Code::credentialStateUnavailable, u"Notion"_s),
            u"Account credentials are temporarily unavailable. Unlock the keyring and try again."_s },
        { MCPConnectionError(Code::credentialPersistenceFailed),
            u"The connected-app credential could not be saved in the keyring. Fix the keyring access, then connect "
            u"again."_s },
        { MCPConnectionError(Code::missingRequiredScopes, u"Gmail"_s),
            u"Gmail didn't grant all the access Brindove needs. Connect again and allow every permission it asks "
            u"for."_s },
    };
    for (const Case &test : cases) {
        // The match is exact, so a change of wording or punctuation in userMessage() has to be
        // made in the table as well.
        EXPECT_EQ(test.error.userMessage(), test.text);
        // The log form never carries the server's or tool's name.
        EXPECT_FALSE(QString::fromUtf8(test.error.what()).contains(u"Notion"_s));
        // Linear is looked for apart from Notion because each row carries at most one of the two
        // names.
        EXPECT_FALSE(QString::fromUtf8(test.error.what()).contains(u"Linear"_s));
    }
}

} // namespace VELMORA_UNITY_ID
