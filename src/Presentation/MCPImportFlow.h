#pragma once

#include "MCP/MCPConnectionManager.h"
#include "Models/ImportedContextFile.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>
#include <optional>

namespace velmora {

class TaskScope;

// Pulls one read-only tool's text from a connected app into the current call's context. The
// connection lease and the call are taken at Import; a result that arrives after either changed
// is dropped. The task lives in this object, so it outlives the sheet that started it.
class MCPImportFlow final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(MCPImportFlow)

public:
    // Appends the file to the context of the call of that id; the host refuses another call.
    using Append = std::function<void(const QString &callID, const ImportedContextFile &file)>;
    MCPImportFlow(MCPConnectionManager *manager, std::function<QString()> currentCallID, Append append,
        std::optional<QString> preselected = std::nullopt, QObject *parent = nullptr);
    ~MCPImportFlow() override;

    static const QStringList &preferredQueryKeys();
    // The longest tool text kept, in characters as the user sees them; more is cut.
    static constexpr qsizetype textLimit = 20000;

    // What the chosen app's part of the sheet shows, by its published state.
    enum class AppSection {
        none,
        connected, // the tool row and the query
        connecting,
        failed,
    };
    AppSection appSection() const;
    // "Connecting to <app>… (your browser may open)", and the published failure.
    QString connectingText() const;
    QString failureText() const;
    // Every server the manager lists, connected or not, in its order.
    QList<MCPServerDescriptor> apps() const;

    QString serverID() const { return m_serverID; }
    QString toolName() const { return m_toolName; }
    bool running() const { return m_running; }
    std::optional<QString> errorText() const { return m_errorText; }
    std::optional<MCPServerDescriptor> server() const;
    QList<MCPTool> offeredTools() const;
    std::optional<MCPTool> selectedTool() const;
    QString queryPlaceholder() const;
    // The call's arguments for the query as typed: empty without a text key or a blank query.
    QJsonObject arguments(const QString &query) const;
    bool canRun() const;

    // A deliberate choice of app: clears the tool and error, connects an app that is not connected.
    void chooseServer(const QString &serverID);
    void chooseTool(const QString &toolName);
    void run(const QString &query);
    // The sheet went: this object goes as soon as no import runs, after its result is handled.
    void release();

Q_SIGNALS:
    void changed();
    // The file was added; the sheet closes.
    void imported();

private:
    void finish(std::optional<QString> error);

    QPointer<MCPConnectionManager> m_manager;
    std::function<QString()> m_currentCallID;
    Append m_append;
    QString m_serverID;
    QString m_toolName;
    bool m_running = false;
    bool m_released = false;
    std::optional<QString> m_errorText;
    std::unique_ptr<TaskScope> m_tasks;
};

} // namespace velmora
