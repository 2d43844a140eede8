/*
 * Gives each connector failure two texts. The log text is fixed per code and handed to the base
 * class at construction; the user's text is put together on demand from the stored name and
 * detail. A new code needs a case in both switches, which fall back to a generic or empty text
 * without one.
 */
#include "Models/MCP/MCPConnectionError.h"

#include "Platform/PlatformWording.h"

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

// The log form names the case only: a server or tool name may be the user's own text.
QString logMessage(MCPConnectionError::Code code)
{
    using Code = MCPConnectionError::Code;
    switch (code) {
    case Code::notConnected:
        return u"connector not connected"_s;
    case Code::toolFailed:
        return u"connector tool failed"_s;
    case Code::unsafeImportTool:
        return u"connector tool unsafe for import"_s;
    case Code::nonTextImportResult:
        return u"connector tool result not text"_s;
    case Code::reviewedConnectionChanged:
        return u"reviewed connector connection changed"_s;
    case Code::connectionChanged:
        return u"connector connection changed"_s;
    case Code::accountChanged:
        return u"connector account changed"_s;
    case Code::credentialStateUnavailable:
        return u"connector credential state unavailable"_s;
    case Code::credentialPersistenceFailed:
        return u"connector credential not saved"_s;
    case Code::missingRequiredScopes:
        return u"connector grant missing required scopes"_s;
    }
    return u"connector failure"_s;
}

} // namespace

// Leaves the name empty, so it suits the codes whose text uses none: accountChanged and the two
// credential codes. With notConnected the user would read "Couldn't connect to .".
MCPConnectionError::MCPConnectionError(Code code)
    : Error(logMessage(code))
    , m_code(code)
{ }

// The name and detail are kept for userMessage() alone; the base class gets nothing but the text
// for the code.
MCPConnectionError::MCPConnectionError(Code code, QString name, std::optional<QString> detail)
    : Error(logMessage(code))
    , m_code(code)
    , m_name(std::move(name))
    , m_detail(std::move(detail))
{ }

QString MCPConnectionError::userMessage() const
{
    switch (m_code) {
    case Code::notConnected:
        // Without a detail the colon goes too: "Linear" and "timed out" give "Couldn't connect to
        // Linear: timed out.", and "Linear" alone gives "Couldn't connect to Linear.". The full
        // stop is added here, so the detail should not bring its own.
        return u"Couldn't connect to "_s + m_name + (m_detail ? u": "_s + *m_detail : QString()) + u"."_s;
    case Code::toolFailed:
        // The tool's own text closes the message, so no full stop is added.
        return m_name + u" failed: "_s + m_detail.value_or(QString());
    case Code::unsafeImportTool:
        return m_name + u" can change connected-app data and isn't available for one-click import."_s;
    case Code::nonTextImportResult:
        return m_name
            + u" returned more than text (an image, audio, a file or a link), which can't be imported into the call."_s;
    case Code::reviewedConnectionChanged:
        return u"The "_s + m_name
            + u" account changed after this action was reviewed. Open the action again to confirm its destination."_s;
    case Code::connectionChanged:
        return u"The "_s + m_name + u" connection changed while this request was running. Try again."_s;
    case Code::accountChanged:
        return u"The Brindove account changed while this request was running. Try again."_s;
    case Code::credentialStateUnavailable:
        // Any stored name is ignored, because the failure concerns the credential store and not
        // one server.
        return PlatformWording::keyringLocked();
    case Code::credentialPersistenceFailed:
        return u"The connected-app credential could not be saved in "_s + PlatformWording::keyring() + u". Fix "_s
            + PlatformWording::keyring() + u" access, then connect again."_s;
    case Code::missingRequiredScopes:
        return m_name
            + u" didn't grant all the access Brindove needs. Connect again and allow every permission it asks for."_s;
    }
    return {};
}

} // namespace velmora
