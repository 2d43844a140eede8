/*
 * Turns a JSON object of skill ids into a hash of entries and keeps the shipped copy for the life
 * of the process. byID() asks SkillResources for the folder, load() reads the file there and
 * decode() parses it, each step passing failure on as an empty optional. byID() turns that into an
 * empty hash, so its callers get a usable reference either way.
 */
#include "SkillCatalogMetadata.h"

#include "AI/SkillResources.h"
#include "Config/Log.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

using namespace Qt::StringLiterals;

namespace velmora::SkillCatalogMetadata {

std::optional<QHash<QString, Entry>> decode(const QByteArray &data)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(data, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();
    QHash<QString, Entry> entries;
    entries.reserve(object.size());
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (!it.value().isObject())
            return std::nullopt;
        const QJsonObject fields = it.value().toObject();
        const QJsonValue domain = fields.value(u"domain"_s);
        const QJsonValue relevance = fields.value(u"meeting_relevance"_s);
        const QJsonValue useWhen = fields.value(u"use_when"_s);
        // An absent key gives an undefined QJsonValue, which is no string either, so this one test
        // covers missing, null and mistyped keys. An empty string passes.
        if (!domain.isString() || !relevance.isString() || !useWhen.isString())
            return std::nullopt;
        entries.insert(it.key(), Entry { domain.toString(), relevance.toString(), useWhen.toString() });
    }
    return entries;
}

std::optional<QHash<QString, Entry>> load(const QString &skillsDirectory)
{
    QFile file(QDir(skillsDirectory).filePath(u"skill-metadata.json"_s));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return decode(file.readAll());
}

const QHash<QString, Entry> &byID()
{
    // Initialised once, even under concurrent first calls. A failed load is kept too: a file that
    // appears later is not seen until the app restarts.
    static const QHash<QString, Entry> entries = [] {
        const std::optional<QString> directory = SkillResources::skillsDirectory();
        std::optional<QHash<QString, Entry>> loaded = directory ? load(*directory) : std::nullopt;
        if (!loaded) {
            qCInfo(Log::general, "%s",
                qUtf8Printable(u"skill-metadata.json unavailable — routing falls back to unfiltered catalog"_s));
            return QHash<QString, Entry>();
        }
        return *std::move(loaded);
    }();
    return entries;
}

} // namespace velmora::SkillCatalogMetadata
