#pragma once

#include "MCP/MCPConnectionFixture.h"
#include "support/NodePeer.h"
#include "support/RunAsync.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <memory>

namespace velmora::test {

// The meeting-notes connector ("fireflies") on the scripted MCP peer's /apps tools, connected live
// and authorised under the account "ada" by a manager of its own; none when the peer or the
// connect failed.
inline std::unique_ptr<MCPConnectionManager> scriptedMeetingNotes(MCPServerDescriptor &server)
{
    static SharedLoopbackPeer scripted;
    if (!scripted.start(QStringLiteral("mcp-scripted-server.mjs")))
        return nullptr;
    server = MCPServerDescriptor { .id = QStringLiteral("fireflies"),
        .name = QStringLiteral("Fireflies"),
        .endpoint = scripted.url(QStringLiteral("/apps")) };
    MCPConnectionFixture::Options options;
    options.scope = MCPTokenAccountScope::account(QStringLiteral("ada"));
    options.connectsLive = true;
    std::unique_ptr<MCPConnectionManager> manager = MCPConnectionFixture::make(std::move(options));
    MCPConnectionFixture::setCatalog(*manager, { server });
    runAsync(manager->connectServer(TaskContext(), server, manager->captureLifecycleActionLease(server)));
    MCPConnectionFixture::authorize(*manager, server.id);
    return manager->state(server.id).isConnected() ? std::move(manager) : nullptr;
}

// What the connector's tools answer from now on, each always the same text: {"TOOL": text}, or
// {"TOOL:ARG": text} for a call whose first text argument is ARG. Forgets the calls seen.
inline void scriptMeetingNotes(
    MCPConnectionManager &manager, const MCPServerDescriptor &server, const QHash<QString, QString> &texts)
{
    QJsonObject replies;
    for (auto it = texts.cbegin(); it != texts.cend(); ++it)
        replies.insert(it.key(), QJsonArray { QJsonObject { { QStringLiteral("text"), it.value() } } });
    runAsync(manager.callToolText(TaskContext(), server, QStringLiteral("script"),
        QJsonObject {
            { QStringLiteral("replies"), QString::fromUtf8(QJsonDocument(replies).toJson(QJsonDocument::Compact)) } },
        std::nullopt, std::nullopt, std::nullopt, {}));
}

// How many connector tool calls the peer saw since the last script.
inline qsizetype meetingNotesCalls(MCPConnectionManager &manager, const MCPServerDescriptor &server)
{
    const QString seen = runAsync(manager.callToolText(
        TaskContext(), server, QStringLiteral("observed"), {}, std::nullopt, std::nullopt, std::nullopt, {}));
    return QJsonDocument::fromJson(seen.toUtf8()).object().value(QStringLiteral("calls")).toArray().size();
}

} // namespace velmora::test
