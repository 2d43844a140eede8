/*
 * Follows picked files from the moment they are staged until their import is settled. stage()
 * creates the items and returns their ids, which the caller passes back with what arrived. The
 * finish methods pair ids with arrivals by name through settleByName(), while settle() takes the
 * outcome of one id directly. These methods all work on `items`, and an id whose item is gone by
 * then is skipped. The queries and pruneReady() read the phases left there.
 */
#include "Models/ComposerAttachmentFeedback.h"

#include "Models/ImportedContextFile.h"

#include <algorithm>
#include <numeric>

namespace velmora {

namespace {

using Feedback = ComposerAttachmentFeedback;

// Names from the file system and from the store may be in different Unicode forms (a picked
// name in NFD, a stored one in NFC): canonically equivalent names are the same name.
bool sameName(const QString &a, const QString &b)
{
    // The plain comparison comes first, so normalized copies are made only for names that differ
    // as they stand. Letter case still counts: "A.txt" and "a.txt" are two names.
    return a == b || a.normalized(QString::NormalizationForm_C) == b.normalized(QString::NormalizationForm_C);
}

// Pairs each staged id with the first unclaimed entry of its name, in id order; `settle` gets
// the item and the index of its entry in `names`, or -1 when none is left.
template<typename Settle>
void settleByName(Feedback &feedback, const QList<QUuid> &ids, QStringList pool, Settle settle)
{
    // Holds indices into `pool` rather than names, so that claiming one entry leaves the numbers
    // of the others valid for the caller's own list. With the pool a, a, b and staged items named
    // a, b, a, the indices settled are 0, 2, 1.
    QList<qsizetype> unclaimed(pool.size());
    std::iota(unclaimed.begin(), unclaimed.end(), qsizetype(0));
    for (const QUuid &id : ids) {
        const auto item = std::find_if(
            feedback.items.begin(), feedback.items.end(), [&](const Feedback::Item &entry) { return entry.id == id; });
        if (item == feedback.items.end())
            continue; // removed meanwhile: what it would have matched stays for later ids
        const auto match = std::find_if(
            unclaimed.begin(), unclaimed.end(), [&](qsizetype index) { return sameName(pool[index], item->name); });
        if (match == unclaimed.end()) {
            settle(*item, qsizetype(-1));
            continue;
        }
        // Copied out first, because erasing invalidates `match`.
        const qsizetype index = *match;
        unclaimed.erase(match);
        settle(*item, index);
    }
}

void settleRemovingMatched(Feedback &feedback, const QList<QUuid> &ids, const QStringList &names)
{
    // Matched ids are collected and removed only after the pairing, so `items` does not shrink
    // while settleByName() holds a reference to one of its elements.
    QList<QUuid> arrived;
    settleByName(feedback, ids, names, [&](Feedback::Item &item, qsizetype index) {
        if (index < 0)
            item.phase = { Feedback::Phase::failed, {} };
        else
            arrived.append(item.id);
    });
    for (const QUuid &id : arrived)
        feedback.remove(id);
}

} // namespace

ComposerAttachmentFeedback::Kind ComposerAttachmentFeedback::kindOf(AttachKind kind)
{
    switch (kind.value) {
    case AttachKind::image:
        return Kind::image;
    case AttachKind::file:
        return Kind::file;
    case AttachKind::folder:
        return Kind::folder;
    case AttachKind::audio:
        return Kind::audio;
    case AttachKind::video:
        return Kind::video;
    }
    // Without a default label the compiler can warn about an unhandled kind; a value that matches
    // none of the cases is treated as a file.
    return Kind::file;
}

// Duplicates are kept: the same URL given twice yields two items with ids of their own, and each
// needs its own arrival to be matched later.
QList<QUuid> ComposerAttachmentFeedback::stage(const QList<QUrl> &urls, AttachKind kind)
{
    QList<QUuid> ids;
    ids.reserve(urls.size());
    for (const QUrl &url : urls) {
        Item item { QUuid::createUuid(), url.fileName(), kindOf(kind), {} };
        // A folder picked as "/path/to/folder/" has an empty last component.
        if (item.name.isEmpty())
            item.name = QUrl(url.adjusted(QUrl::StripTrailingSlash)).fileName();
        // The id has to be read before the item is moved into the list.
        ids.append(item.id);
        items.append(std::move(item));
    }
    return ids;
}

void ComposerAttachmentFeedback::finishContext(const QList<QUuid> &ids, const QList<ImportedContextFile> &imported)
{
    QStringList names;
    names.reserve(imported.size());
    for (const ImportedContextFile &file : imported)
        names.append(file.name);
    settleByName(*this, ids, names, [&](Item &item, qsizetype index) {
        // `names` was filled in the order of `imported`, so an index into one is valid for the
        // other. The negative index must be ruled out before it is used.
        item.phase = index < 0 ? Phase { Phase::failed, {} } : Phase::readyWith(imported[index].id);
    });
}

void ComposerAttachmentFeedback::finishImages(const QList<QUuid> &ids, const QList<Attachment> &imported)
{
    QStringList names;
    names.reserve(imported.size());
    for (const Attachment &image : imported)
        names.append(image.name);
    settleRemovingMatched(*this, ids, names);
}

void ComposerAttachmentFeedback::finishFolders(const QList<QUuid> &ids, const QStringList &importedNames)
{
    settleRemovingMatched(*this, ids, importedNames);
}

void ComposerAttachmentFeedback::settle(const QUuid &id, const std::optional<QUuid> &added)
{
    const auto found = std::find_if(items.begin(), items.end(), [&](const Item &item) { return item.id == id; });
    if (found == items.end())
        return;
    if (!added) {
        found->phase = { Phase::failed, {} };
        return;
    }
    // Mirrors the finish methods: an image or folder leaves the list, while a file, audio or video
    // item stays as ready with the added id, which pruneReady() later checks.
    if (found->kind == Kind::image || found->kind == Kind::folder)
        items.erase(found);
    else
        found->phase = Phase::readyWith(*added);
}

void ComposerAttachmentFeedback::remove(const QUuid &id)
{
    items.removeIf([&](const Item &item) { return item.id == id; });
}

// Importing and failed items stay whatever the list holds, since they carry no context file id to
// look up. An empty list drops every ready item.
void ComposerAttachmentFeedback::pruneReady(const QList<QUuid> &contextFileIDs)
{
    items.removeIf([&](const Item &item) {
        return item.phase.value == Phase::ready && !contextFileIDs.contains(item.phase.contextFileID);
    });
}

// The pointer leads into `items`, so it must not be kept across a call that adds or removes items.
// Null when the id is not listed.
const ComposerAttachmentFeedback::Item *ComposerAttachmentFeedback::item(const QUuid &id) const
{
    const auto found = std::find_if(items.cbegin(), items.cend(), [&](const Item &item) { return item.id == id; });
    return found == items.cend() ? nullptr : &*found;
}

bool ComposerAttachmentFeedback::hasImportingItems() const
{
    return std::any_of(
        items.cbegin(), items.cend(), [](const Item &item) { return item.phase.value == Phase::importing; });
}

bool ComposerAttachmentFeedback::hasImportingMedia() const
{
    return std::any_of(items.cbegin(), items.cend(), [](const Item &item) {
        return item.phase.value == Phase::importing && (item.kind == Kind::audio || item.kind == Kind::video);
    });
}

} // namespace velmora
