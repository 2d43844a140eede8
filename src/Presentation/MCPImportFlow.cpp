#include "MCPImportFlow.h"

#include "Models/MCP/MCPImportToolPolicy.h"
#include "Platform/Async/TaskScope.h"
#include "Platform/Text/UnicodeText.h"

#include <QUuid>

namespace velmora {

using namespace Qt::StringLiterals;

MCPImportFlow::MCPImportFlow(MCPConnectionManager *manager, std::function<QString()> currentCallID, Append append,
    std::optional<QString> preselected, QObject *parent)
    : QObject(parent)
    , m_manager(manager)
    , m_currentCallID(std::move(currentCallID))
    , m_append(std::move(append))
    , m_serverID(preselected.value_or(QString()))
    , m_tasks(std::make_unique<TaskScope>())
{
    if (manager)
        connect(manager, &MCPConnectionManager::publishedStateChanged, this, &MCPImportFlow::changed);
}

MCPImportFlow::~MCPImportFlow() = default;

const QStringList &MCPImportFlow::preferredQueryKeys()
{
    static const QStringList keys { u"query"_s, u"q"_s, u"search"_s, u"input"_s, u"prompt"_s, u"url"_s, u"id"_s,
        u"keyword"_s };
    return keys;
}

QList<MCPServerDescriptor> MCPImportFlow::apps() const
{
    return m_manager ? m_manager->servers() : QList<MCPServerDescriptor>();
}

MCPImportFlow::AppSection MCPImportFlow::appSection() const
{
    using Kind = MCPConnectionManager::ConnectionState::Kind;
    const std::optional<MCPServerDescriptor> chosen = server();
    if (!chosen)
        return AppSection::none;
    const auto state = m_manager->states->constFind(chosen->id);
    if (state == m_manager->states->cend())
        return AppSection::none;
    switch (state->kind()) {
    case Kind::connected:
        return AppSection::connected;
    case Kind::connecting:
        return AppSection::connecting;
    case Kind::failed:
        return AppSection::failed;
    case Kind::disconnected:
    case Kind::disconnecting:
        break;
    }
    return AppSection::none;
}

QString MCPImportFlow::connectingText() const
{
    const std::optional<MCPServerDescriptor> chosen = server();
    return chosen ? u"Connecting to "_s + chosen->name + u"\u2026 (your browser may open)"_s : QString();
}

QString MCPImportFlow::failureText() const
{
    const std::optional<MCPServerDescriptor> chosen = server();
    return chosen ? m_manager->state(chosen->id).failureText() : QString();
}

std::optional<MCPServerDescriptor> MCPImportFlow::server() const
{
    if (!m_manager)
        return std::nullopt;
    for (const MCPServerDescriptor &server : m_manager->servers()) {
        if (server.id == m_serverID)
            return server;
    }
    return std::nullopt;
}

QList<MCPTool> MCPImportFlow::offeredTools() const
{
    return m_manager ? MCPImportToolPolicy::filter(m_manager->toolCache().value(m_serverID)) : QList<MCPTool>();
}

std::optional<MCPTool> MCPImportFlow::selectedTool() const
{
    for (const MCPTool &tool : offeredTools()) {
        if (tool.name == m_toolName)
            return tool;
    }
    return std::nullopt;
}

QString MCPImportFlow::queryPlaceholder() const
{
    const std::optional<MCPTool> tool = selectedTool();
    if (!tool)
        return u"query"_s;
    return tool->stringArgumentKey(preferredQueryKeys()).value_or(u"no text input for this tool"_s);
}

QJsonObject MCPImportFlow::arguments(const QString &query) const
{
    const std::optional<MCPTool> tool = selectedTool();
    const QString trimmed = query.trimmed();
    if (!tool || trimmed.isEmpty())
        return {};
    const std::optional<QString> key = tool->stringArgumentKey(preferredQueryKeys());
    return key ? QJsonObject { { *key, trimmed } } : QJsonObject();
}

bool MCPImportFlow::canRun() const
{
    return !m_running && server() && selectedTool();
}

void MCPImportFlow::chooseServer(const QString &serverID)
{
    m_serverID = serverID;
    m_toolName.clear();
    m_errorText.reset();
    Q_EMIT changed();
    const std::optional<MCPServerDescriptor> chosen = server();
    if (!chosen
        || m_manager->states->value(chosen->id).kind() == MCPConnectionManager::ConnectionState::Kind::connected)
        return;
    MCPLifecycleActionLease lease;
    try {
        lease = m_manager->captureLifecycleActionLease(*chosen);
    } catch (const Error &) {
        return;
    }
    QPointer<MCPConnectionManager> manager = m_manager;
    m_tasks->spawn([manager, server = *chosen, lease](TaskContext context) -> QCoro::Task<void> {
        if (manager)
            co_await manager->connectServer(context, server, lease);
    });
}

void MCPImportFlow::chooseTool(const QString &toolName)
{
    m_toolName = toolName;
    Q_EMIT changed();
}

void MCPImportFlow::finish(std::optional<QString> error)
{
    m_running = false;
    m_errorText = std::move(error);
    Q_EMIT changed();
    if (m_released)
        deleteLater();
}

void MCPImportFlow::release()
{
    m_released = true;
    if (!m_running)
        deleteLater();
}

void MCPImportFlow::run(const QString &query)
{
    const std::optional<MCPServerDescriptor> chosen = server();
    const std::optional<MCPTool> tool = selectedTool();
    if (m_running || !chosen || !tool)
        return;
    MCPConnectionLease lease;
    try {
        lease = m_manager->captureConnectionLease(*chosen, true);
    } catch (const Error &error) {
        m_errorText = error.userMessage();
        Q_EMIT changed();
        return;
    }
    // The call is fixed at the press: a result that lands after the user moved to another call
    // belongs to none.
    const QString callID = m_currentCallID ? m_currentCallID() : QString();
    m_running = true;
    m_errorText.reset();
    Q_EMIT changed();
    QPointer<MCPImportFlow> self(this);
    QPointer<MCPConnectionManager> manager = m_manager;
    m_tasks->spawn([self, manager, server = *chosen, tool = *tool, lease, callID, arguments = arguments(query)](
                       TaskContext context) -> QCoro::Task<void> {
        std::optional<QString> failure;
        QString text;
        try {
            // The file keeps text only: a result that holds more is refused, not imported in part.
            text = co_await manager->callImportToolText(
                context, server, tool, arguments, lease, MCPConnectionManager::NonText::refused);
        } catch (const Error &error) {
            failure = error.userMessage();
        }
        if (!self || !manager)
            co_return;
        const bool current = manager->isCurrent(lease, true, true)
            && (self->m_currentCallID ? self->m_currentCallID() : QString()) == callID;
        if (!current) {
            self->finish(std::nullopt);
            co_return;
        }
        if (failure) {
            self->finish(failure);
            co_return;
        }
        if (text.isEmpty()) {
            self->finish(tool.name + u" returned no text."_s);
            co_return;
        }
        MCPContextProvenance provenance;
        try {
            provenance = manager->contextProvenance(server, lease);
        } catch (const Error &error) {
            self->finish(error.userMessage());
            co_return;
        }
        ImportedContextFile file;
        file.id = QUuid::createUuid();
        file.name = server.name + u" \u00B7 "_s + tool.name;
        file.text = text::prefixCharacters(text, textLimit);
        file.origin = ImportedContextOrigin::mcp;
        file.mcpProvenance = provenance;
        if (self->m_append)
            self->m_append(callID, file);
        self->finish(std::nullopt);
        Q_EMIT self->imported();
    });
}

} // namespace velmora

#include "moc_MCPImportFlow.cpp"
