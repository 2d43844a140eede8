#include "Diagnostics/SupportBundleExporter.h"

#include "Config/ConfigKeys.h"
#include "Platform/Async/Errors.h"
#include "Platform/Settings/UserDefaults.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

using namespace Qt::StringLiterals;

namespace velmora {

QByteArray SupportBundle::encoded() const
{
    QJsonObject switches;
    for (auto it = settings.cbegin(); it != settings.cend(); ++it)
        switches.insert(it.key(), it.value());
    QJsonObject root {
        { u"bundleFormat"_s, 1 },
        { u"appVersion"_s, appVersion },
        { u"architecture"_s, architecture },
        { u"osVersion"_s, osVersion },
        { u"engine"_s, engine },
        { u"localModel"_s, localModel },
        { u"language"_s, language },
        { u"settings"_s, switches },
        { u"connectedApps"_s, QJsonArray::fromStringList(connectedApps) },
        { u"savedCallCount"_s, savedCallCount },
    };
    if (sessionStats)
        root.insert(u"sessionStats"_s,
            QJsonObject {
                { u"transcriptLineCount"_s, sessionStats->transcriptLineCount },
                { u"transcriptCharacterCount"_s, sessionStats->transcriptCharacterCount },
                { u"durationSeconds"_s, sessionStats->durationSeconds },
            });
    return QJsonDocument(root).toJson(QJsonDocument::Indented);
}

namespace SupportBundleExporter {

const QStringList &allowedSwitchKeys()
{
    static const QStringList keys {
        Config::Keys::analyticsConsent,
        Config::Keys::callDetection,
        u"consent.recording"_s,
        Config::Keys::funnelOptOut,
        Config::Keys::groundingConnectedApps,
        Config::Keys::ignoreMedia,
        Config::Keys::idleGuard,
        Config::Keys::liveSummary,
        Config::Keys::lmStudioEnabled,
        Config::Keys::micNoiseSuppression,
        Config::Keys::outboundRedaction,
        Config::Keys::reminders,
        Config::Keys::transcriptPolish,
    };
    return keys;
}

QMap<QString, bool> allowedSwitches(const UserDefaults &defaults)
{
    QMap<QString, bool> switches;
    for (const QString &key : allowedSwitchKeys())
        if (const std::optional<bool> value = defaults.boolean(key))
            switches.insert(key, *value);
    return switches;
}

QString allowListed(const QString &value, const QStringList &allowed, const QString &fallback)
{
    return allowed.contains(value) ? value : fallback;
}

QString proposedFileName(const SupportBundle &bundle)
{
    return u"brindove-support-"_s + bundle.appVersion + u"-"_s + bundle.architecture + u".json"_s;
}

void write(const SupportBundle &bundle, const QString &path)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        throw Error(file.errorString());
    const QByteArray bytes = bundle.encoded();
    if (file.write(bytes) != bytes.size() || !file.commit())
        throw Error(file.errorString());
}

} // namespace SupportBundleExporter

} // namespace velmora
