/*
 * Reads the skill folders from disk into a sorted list and derives from it the skills that may be
 * picked automatically. The functions with parameters do the work on what they are given; those
 * without apply them once to the shipped data and keep the result for the life of the process. The
 * kept rankable list is computed from all(), so asking for it first loads the library.
 */
#include "BundledSkillLibrary.h"

#include "AI/BundledSkillRouter.h"
#include "AI/BundledSkillSanitizer.h"
#include "AI/SkillResources.h"
#include "Platform/Text/UnicodeText.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace velmora::BundledSkillLibrary {

namespace {

// Bytes that are not valid UTF-8 count as a failure, like a file that cannot be opened or read,
// whereas an empty file gives an empty string.
std::optional<QString> readUtf8(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray data = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return std::nullopt;
    QStringDecoder decoder(QStringDecoder::Utf8);
    QString text = decoder.decode(data);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

} // namespace

QList<BundledSkill> load(const QString &skillsDirectory)
{
    const QDir directory(skillsDirectory);
    if (!directory.exists())
        return {};
    QFileInfoList entries
        = directory.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::NoSort);
    // The listing is unsorted, so this sort alone fixes the order and makes it independent of file
    // system and locale.
    std::sort(entries.begin(), entries.end(),
        [](const QFileInfo &a, const QFileInfo &b) { return text::compareByScalars(a.fileName(), b.fileName()) < 0; });
    QList<BundledSkill> skills;
    skills.reserve(entries.size());
    for (const QFileInfo &entry : entries) {
        const QString id = entry.fileName();
        // The quarantine check comes before any file is opened, so a quarantined skill's text is
        // not read.
        if (BundledSkillSanitizer::quarantineIDs().contains(id) || !entry.isDir())
            continue;
        const std::optional<QString> markdown = readUtf8(QDir(entry.filePath()).filePath(u"SKILL.md"_s));
        if (!markdown)
            continue;
        skills.append(BundledSkill::parse(id, *markdown));
    }
    return skills;
}

QList<BundledSkill> rankable(
    const QList<BundledSkill> &all, const QHash<QString, SkillCatalogMetadata::Entry> &metadata)
{
    const QSet<QString> &routed = BundledSkillRouter::routedIDs();
    QList<BundledSkill> kept;
    for (const BundledSkill &skill : all) {
        // Risk is tested first, so being routed by a prompt cannot bring a barred skill back.
        if (skill.risk.barsAutomaticInjection())
            continue;
        // Routed skills skip the metadata test, and a skill without a metadata entry is kept.
        if (!routed.contains(skill.id)) {
            const auto entry = metadata.constFind(skill.id);
            if (entry != metadata.constEnd() && entry->meetingRelevance == u"none"_s)
                continue;
        }
        kept.append(skill);
    }
    return kept;
}

const QList<BundledSkill> &all()
{
    // An empty result is kept too: if no data folder is found on the first call, later calls do
    // not look again.
    static const QList<BundledSkill> skills = [] {
        const std::optional<QString> directory = SkillResources::skillsDirectory();
        return directory ? load(*directory) : QList<BundledSkill>();
    }();
    return skills;
}

const QList<BundledSkill> &rankable()
{
    static const QList<BundledSkill> skills = rankable(all(), SkillCatalogMetadata::byID());
    return skills;
}

} // namespace velmora::BundledSkillLibrary
