#pragma once

#include "Models/MCP/MCPLeases.h"
#include "Models/MCP/MCPServerDescriptor.h"

#include <QPointer>
#include <QString>

#include <optional>

namespace velmora {

class MCPConnectionManager;

// The whiteboard board a call's prompts may read: the link as typed, checked as a board link,
// and stored with the manager under the connection the row saw when it opened the sheet.
class MiroBoardChoice final
{
public:
    MiroBoardChoice(
        MCPConnectionManager *manager, MCPServerDescriptor server, QString callID, MCPConnectionLease connectionLease);

    // The board stored for the current call and connection; empty without one.
    QString storedLink() const;
    // The message line: the refused save's text, else the hint for a link that is not a board.
    QString message(const QString &link) const;
    bool canUse(const QString &link) const;
    // Stores the board; false (and the refusal kept for the message line) when the manager
    // refuses it.
    bool use(const QString &link);

    const MCPServerDescriptor &server() const { return m_server; }
    const QString &callID() const { return m_callID; }

    static QString hint();
    static QString refusedText();

private:
    QPointer<MCPConnectionManager> m_manager;
    MCPServerDescriptor m_server;
    QString m_callID;
    MCPConnectionLease m_lease;
    std::optional<QString> m_saveError;
};

} // namespace velmora
