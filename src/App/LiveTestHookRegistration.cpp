#include "App/LiveTestHookRegistration.h"

#include "AppState/AppState.h"
#include "Config/Log.h"
#include "Dev/LiveTestHooks.h"
#include "MCP/MCPConnectionManager.h"
#include "Persistence/PrivateFiles.h"

#include <QDBusArgument>
#include <QDateTime>
#include <QThread>

#include <unistd.h>

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

// Installed observers live for the rest of the process: a second store gets none.
bool installedInThisProcess = false;

// The payload value when it is a string; any other type counts as missing.
std::optional<QString> stringValue(const QVariantMap &payload, const QString &key)
{
    const QVariant value = payload.value(key);
    if (value.typeId() != QMetaType::QString)
        return std::nullopt;
    return value.toString();
}

QVariantMap payloadOf(const QDBusMessage &message)
{
    const QList<QVariant> arguments = message.arguments();
    if (arguments.size() != 1 || message.signature() != "a{sv}"_L1)
        return {};
    return qdbus_cast<QVariantMap>(arguments.front());
}

} // namespace

LiveTestHookRegistration::Run LiveTestHookRegistration::Run::process()
{
    return { .isDevBuild = LiveTestHooks::isDevBuild,
        .expectedNonce = LiveTestHooks::expectedNonce(),
        .artifactRoot = LiveTestHooks::artifactRoot() };
}

const QStringList &LiveTestHookRegistration::hookNames()
{
    static const QStringList names
        = { u"toggleRecording"_s, u"runPrompt"_s, u"cancelPrompt"_s, u"dumpState"_s, u"dumpToolInventory"_s,
              u"replaySyntheticAudio"_s, u"dumpSyntheticCallStatus"_s, u"ask"_s, u"injectLine"_s, u"promptSurface"_s,
              u"clearPromptSurface"_s, u"newCall"_s, u"openSettings"_s, u"closeSettings"_s, u"applySetting"_s,
              u"restoreSettings"_s, u"setSyntheticCallGoal"_s, u"refreshBlindSpot"_s, u"glossarySuggestions"_s };
    return names;
}

LiveTestHookRegistration *LiveTestHookRegistration::install(
    QDBusConnection bus, AppState &store, MCPConnectionManager *connectors, const Run &run, QObject *parent)
{
    if (!run.isDevBuild || installedInThisProcess || !LiveTestHooks::validLiveTestNonce(run.expectedNonce)
        || !LiveTestHooks::isOwnerOnlyArtifactRoot(run.artifactRoot, ::getuid()) || !bus.isConnected()) {
        qCInfo(Log::general) << "livetest: hooks disabled (missing secure run configuration)";
        return nullptr;
    }
    auto *registration = new LiveTestHookRegistration(store, connectors, run, parent);
    for (const QString &hook : hookNames()) {
        if (!bus.connect(QString(), QString(), QString::fromLatin1(interfaceName), hook, registration,
                SLOT(received(QDBusMessage)))) {
            qCWarning(Log::general) << "livetest: could not observe" << hook;
        }
    }
    installedInThisProcess = true;
    qCInfo(Log::general) << "livetest: hooks installed (dev build)";
    return registration;
}

LiveTestHookRegistration::LiveTestHookRegistration(
    AppState &store, MCPConnectionManager *connectors, Run run, QObject *parent)
    : QObject(parent)
    , m_store(&store)
    , m_connectors(connectors)
    , m_run(std::move(run))
{ }

void LiveTestHookRegistration::received(const QDBusMessage &message)
{
    Q_ASSERT(QThread::currentThread() == thread());
    const QString hook = message.member();
    const QVariantMap payload = payloadOf(message);
    if (!LiveTestHooks::commandAuthorized(
            stringValue(payload, u"nonce"_s), m_run.expectedNonce, m_run.artifactRoot, m_run.isDevBuild))
        return;
    if (hook == "dumpToolInventory"_L1) {
        dumpToolInventory(payload);
    } else if (hookNames().contains(hook)) {
        qCInfo(Log::general) << "livetest: this build has no handler for" << hook;
    }
}

void LiveTestHookRegistration::dumpToolInventory(const QVariantMap &payload)
{
    if (!m_store || !m_connectors)
        return;
    // Checked again here so that the dump is safe on its own.
    if (!LiveTestHooks::commandAuthorized(
            stringValue(payload, u"nonce"_s), m_run.expectedNonce, m_run.artifactRoot, m_run.isDevBuild))
        return;
    const std::optional<QString> path
        = LiveTestHooks::confinedDumpPath(stringValue(payload, u"path"_s).value_or(QString()), m_run.artifactRoot);
    if (!path)
        return;
    const QByteArray document = m_connectors->toolInventoryJSON(QDateTime::currentDateTimeUtc());
    // A 0600 temporary created exclusively without following links, synced and renamed into place.
    if (!PrivateFiles::writeAtomically(*path, document)) {
        qCCritical(Log::general) << "livetest: tool metadata dump failed";
        return;
    }
    qCInfo(Log::general) << "livetest: tool metadata dumped";
}

} // namespace velmora
