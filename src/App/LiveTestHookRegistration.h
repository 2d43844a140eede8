#pragma once

#include "Platform/Async/TaskScope.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <optional>

namespace velmora {

class AppState;
class MCPConnectionManager;

// The automation hooks of a secure run: a test driver of the same user emits session-bus signals
// of the interface "ai.brindove.livetest", the member naming the hook and one a{sv} argument,
// from any sender; each is handled on the main thread and nothing is sent back (the driver reads
// the files a hook writes into the artifact root). Installed at most once per process, only in a
// developer build whose run configuration passes; every command is authorized again by its
// nonce before it acts.
class LiveTestHookRegistration final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(LiveTestHookRegistration)

public:
    static constexpr char interfaceName[] = "ai.brindove.livetest";

    // The values a command is checked against.
    struct Run
    {
        bool isDevBuild = false;
        QString expectedNonce;
        std::optional<QString> artifactRoot;

        // The compiled-in build flag and this process's environment.
        static Run process();
    };

    // Every hook, in the order they are registered.
    static const QStringList &hookNames();

    // Registers the observers on `bus` and returns them (owned by `parent`), or logs
    // "livetest: hooks disabled (missing secure run configuration)" and returns null when the
    // build, the run or an earlier installation in this process stands in the way.
    static LiveTestHookRegistration *install(
        QDBusConnection bus, AppState &store, MCPConnectionManager *connectors, const Run &run, QObject *parent);

private Q_SLOTS:
    void received(const QDBusMessage &message);

private:
    LiveTestHookRegistration(AppState &store, MCPConnectionManager *connectors, Run run, QObject *parent);

    void dumpToolInventory(const QVariantMap &payload);
    void toggleRecording();
    void runPrompt(const QVariantMap &payload);
    void cancelPrompt(const QVariantMap &payload);
    void ask(const QVariantMap &payload);
    void injectLine(const QVariantMap &payload);
    void promptSurface(const QVariantMap &payload);
    void clearPromptSurface(const QVariantMap &payload);
    void newCall();
    // Removes the poll the hooks put up while it is still the store's question.
    void removeInjectedPoll();
    void replaySyntheticAudio(const QVariantMap &payload);
    void dumpState(const QVariantMap &payload);
    void dumpSyntheticCallStatus(const QVariantMap &payload);
    void openSettings(const QVariantMap &payload);
    void closeSettings();
    void applySetting(const QVariantMap &payload);

    QPointer<AppState> m_store;
    QPointer<MCPConnectionManager> m_connectors;
    Run m_run;
    // The state dumps waiting on the call detector; closed first when the observers go.
    TaskScope m_tasks;
};

} // namespace velmora
