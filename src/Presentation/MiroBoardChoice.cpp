#include "MiroBoardChoice.h"

#include "MCP/MCPConnectionManager.h"
#include "Models/MCP/MiroBoardRead.h"

namespace velmora {

using namespace Qt::StringLiterals;

namespace {

// The board service's public web domain: the bare host the board links are checked against.
constexpr QStringView boardDomain = u"miro.com";

} // namespace

MiroBoardChoice::MiroBoardChoice(
    MCPConnectionManager *manager, MCPServerDescriptor server, QString callID, MCPConnectionLease connectionLease)
    : m_manager(manager)
    , m_server(std::move(server))
    , m_callID(std::move(callID))
    , m_lease(std::move(connectionLease))
{ }

QString MiroBoardChoice::hint()
{
    return u"Enter an HTTPS board link from "_s + boardDomain + u"."_s;
}

QString MiroBoardChoice::refusedText()
{
    return u"The call or connection changed. Open the board choice again."_s;
}

QString MiroBoardChoice::storedLink() const
{
    if (!m_manager)
        return {};
    const std::optional<QUrl> stored = MiroBoardRead::selectedURL(m_manager->opportunityReadContext(m_server.id));
    return stored ? stored->toString(QUrl::FullyEncoded) : QString();
}

QString MiroBoardChoice::message(const QString &link) const
{
    if (m_saveError)
        return *m_saveError;
    return !link.isEmpty() && !canUse(link) ? hint() : QString();
}

bool MiroBoardChoice::canUse(const QString &link) const
{
    return MiroBoardRead::boardURL(link).has_value();
}

bool MiroBoardChoice::use(const QString &link)
{
    const std::optional<QUrl> board = MiroBoardRead::boardURL(link);
    if (!board)
        return false;
    ConnectorReadContext context;
    context.bindings.insert(u"url"_s, board->toString(QUrl::FullyEncoded));
    if (m_manager && m_manager->setOpportunityReadContext(context, m_server, m_callID, m_lease))
        return true;
    m_saveError = refusedText();
    return false;
}

} // namespace velmora
