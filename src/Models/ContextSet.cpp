/*
 * Counts and classifies the sources of a context bundle and converts the bundle to and from JSON.
 * toJson() and fromJson() use the same five keys, so a key renamed in one must be renamed in the
 * other. The source queries scan the files on each call and cache nothing.
 */
#include "ContextSet.h"

#include "Platform/Text/UnicodeText.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace velmora {

qsizetype ContextSet::sourceCount() const
{
    // Notes add one at most, whatever their length: two files with notes of only spaces give 2,
    // with real text 3.
    return files.size() + (text::isBlank(notes) ? 0 : 1);
}

bool ContextSet::containsGoogleWorkspaceSource() const
{
    return std::any_of(files.cbegin(), files.cend(),
        [](const ImportedContextFile &file) { return file.origin == ImportedContextOrigin::googleWorkspace; });
}

bool ContextSet::containsAccountDerivedSource() const
{
    // Wider than containsGoogleWorkspaceSource(): whenever that is true, this is too. Both are
    // false without files.
    return std::any_of(files.cbegin(), files.cend(), [](const ImportedContextFile &file) {
        return file.origin == ImportedContextOrigin::googleWorkspace
            || file.origin == ImportedContextOrigin::connectedAccount || file.origin == ImportedContextOrigin::mcp;
    });
}

QJsonObject ContextSet::toJson(const CodingOptions &options) const
{
    return json::Writer(options)
        .set(u"id"_s, id)
        .set(u"name"_s, name)
        .setArray(u"files"_s, files)
        .set(u"notes"_s, notes)
        .setOptional(u"googleOwnerAccountID"_s, googleOwnerAccountID)
        .object();
}

ContextSet ContextSet::fromJson(const QJsonValue &value, const CodingOptions &options, const QString &path)
{
    const json::Reader reader(value, options, path);
    ContextSet set;
    set.id = reader.uuid(u"id"_s);
    set.name = reader.string(u"name"_s);
    const auto files = reader.array(u"files"_s, &ImportedContextFile::fromJson);
    set.files = QList<ImportedContextFile>(files.begin(), files.end());
    set.notes = reader.string(u"notes"_s);
    set.googleOwnerAccountID = reader.optionalString(u"googleOwnerAccountID"_s);
    return set;
}

} // namespace velmora
