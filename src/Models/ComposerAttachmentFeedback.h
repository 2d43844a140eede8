#pragma once

#include "Models/AIExchange.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QUuid>

#include <optional>

namespace velmora {

struct ImportedContextFile;

// The composer's record of picked files while the store imports them, and of those that ended
// without an entry of their own: it feeds the status chips and keeps the composer from sending
// while anything imports. A plain value that lives and dies with one composer.
struct ComposerAttachmentFeedback
{
    enum class Kind { image, file, folder, audio, video };

    struct Phase
    {
        enum Value { importing, ready, failed };
        Value value = importing;
        // The context file that arrived; set only when ready.
        QUuid contextFileID;

        static Phase readyWith(const QUuid &contextFileID) { return { ready, contextFileID }; }
        bool operator==(const Phase &) const = default;
    };

    struct Item
    {
        QUuid id;
        // The picked file's last path component, as shown and as matched against what arrived.
        QString name;
        Kind kind = Kind::file;
        Phase phase;

        bool operator==(const Item &) const = default;
    };

    QList<Item> items;

    static Kind kindOf(AttachKind kind);

    // Appends one importing item per URL; their ids in URL order.
    QList<QUuid> stage(const QList<QUrl> &urls, AttachKind kind);
    // Items whose import yields context files: matched ones become ready, the others failed.
    void finishContext(const QList<QUuid> &ids, const QList<ImportedContextFile> &imported);
    // Images and folders show in the store's own lists once they arrive: matched items leave,
    // the others fail. Folders are matched by their names (the last component of their paths).
    void finishImages(const QList<QUuid> &ids, const QList<Attachment> &imported);
    void finishFolders(const QList<QUuid> &ids, const QStringList &importedNames);
    // Settles one item by what the store reports it added (the context file, image or folder id),
    // or failed when it added nothing. Nothing for an item no longer listed.
    void settle(const QUuid &id, const std::optional<QUuid> &added);

    void remove(const QUuid &id);
    // Drops ready items whose context file is no longer among the call's.
    void pruneReady(const QList<QUuid> &contextFileIDs);

    const Item *item(const QUuid &id) const;
    bool hasImportingItems() const;
    bool hasImportingMedia() const;

    bool operator==(const ComposerAttachmentFeedback &) const = default;
};

} // namespace velmora
