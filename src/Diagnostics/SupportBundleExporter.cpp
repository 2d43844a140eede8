#include "Diagnostics/SupportBundleExporter.h"

#include "Platform/Async/Errors.h"
#include "Platform/Text/UnicodeText.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

using namespace Qt::StringLiterals;

namespace velmora {

SupportBundle SupportBundle::buildFrom(const Inputs &inputs)
{
    SupportBundle bundle;
    bundle.appVersion = inputs.appVersion;
    bundle.build = inputs.build;
    bundle.commit = inputs.commit;
    bundle.architecture = inputs.architecture;
    bundle.isTranslated = inputs.isTranslated;
    bundle.macOSVersion = inputs.macOSVersion;
    bundle.permissions = inputs.permissions;
    bundle.engine = inputs.engine;
    bundle.localModel = inputs.localModel;
    bundle.language = inputs.language;
    bundle.connectedApps = inputs.connectedApps;
    for (const QString &error :
        inputs.recentErrors.mid(std::max<qsizetype>(0, inputs.recentErrors.size() - maximumErrors)))
        bundle.recentErrors.append(text::prefixCharacters(redact(error), maximumErrorLength));
    bundle.sessionStats = inputs.sessionStats;
    return bundle;
}

QByteArray SupportBundle::encoded() const
{
    QJsonObject permissionObject;
    for (auto it = permissions.cbegin(); it != permissions.cend(); ++it)
        permissionObject.insert(it.key(), it.value());
    QJsonObject root {
        { u"bundleFormat"_s, bundleFormat },
        { u"appVersion"_s, appVersion },
        { u"build"_s, build },
        { u"commit"_s, commit },
        { u"architecture"_s, architecture },
        { u"isTranslated"_s, isTranslated },
        { u"macOSVersion"_s, macOSVersion },
        { u"permissions"_s, permissionObject },
        { u"engine"_s, engine },
        { u"localModel"_s, localModel },
        { u"language"_s, language },
        { u"connectedApps"_s, QJsonArray::fromStringList(connectedApps) },
        { u"recentErrors"_s, QJsonArray::fromStringList(recentErrors) },
    };
    if (sessionStats)
        root.insert(u"sessionStats"_s,
            QJsonObject {
                { u"transcriptLineCount"_s, sessionStats->transcriptLineCount },
                { u"transcriptCharacterCount"_s, sessionStats->transcriptCharacterCount },
                { u"engineTransitionCount"_s, sessionStats->engineTransitionCount },
                { u"durationSeconds"_s, sessionStats->durationSeconds },
            });
    // QJsonObject keeps its keys sorted.
    return QJsonDocument(root).toJson(QJsonDocument::Indented);
}

namespace SupportBundleExporter {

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
