#pragma once

#include "DudodidIDE/GraniteModelRemoval.h"
#include "Platform/Async/TaskContext.h"

#include <QStringList>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

class QNetworkAccessManager;

namespace velmora {

class Executor;
class GraniteCancellationToken;

// The model hub a download speaks to: its endpoint, and the network manager with the executor
// of that manager's thread, where the transfer runs while download() blocks its caller.
struct GraniteHubConnection
{
    QNetworkAccessManager *network = nullptr;
    Executor *executor = nullptr;
    QUrl endpoint;

    // The app's shared network manager on the main thread, and the public hub.
    static GraniteHubConnection standard();
};

namespace GraniteModelCache {

using DownloadProgressHandler = std::function<void(const GraniteModelDownloadProgress &)>;

// The glob patterns of a kind's files; "*" matches "/" too, so "*.json" takes nested files.
QStringList downloadPatterns(GraniteManagedModelKind kind);
bool matchesDownloadPatterns(const QString &path, GraniteManagedModelKind kind);

// Fetches one model (an alias or a repository id) into the storage and returns its folder. A
// complete model of the kind already there is a cache hit, without any network use. Otherwise
// "main" is resolved once to a commit and every file of the kind's patterns is fetched at that
// commit and checked against the hub's listing (its SHA-256, or its git blob SHA-1, and length);
// files resume from what an earlier attempt left in the download cache, and the model folder is
// replaced only by a verified whole. The token goes to the hub's origin only. Progress reports
// come from this thread and, while downloading, from the network thread. Blocks until the
// transfer has ended; called on the connection's network thread it fails at once, since the
// transfer needs that thread. Throws GraniteModelManagementError (unknownModel,
// invalidRepositoryID, insufficientDiskSpace, downloadFailed, incompleteModel) or
// GraniteOperationError (cancelled, or underlying "GMLX-MODEL-008").
QString download(const QString &name, std::optional<GraniteManagedModelKind> kind, const GraniteModelStorage &storage,
    const std::optional<QString> &hfToken, const GraniteCancellationToken *cancellationToken,
    const DownloadProgressHandler &progressHandler, const GraniteHubConnection &hub = GraniteHubConnection::standard());

} // namespace GraniteModelCache

namespace GraniteModelLoader {

// Runs `operation` on `executor` while the calling thread waits, checking the token every 50 ms
// and cancelling the operation once it is set; returns only when the operation has ended. A
// cancelled token then fails as GraniteOperationError::cancelled("Model download"); otherwise
// the operation's own failure is rethrown. Must not be called on `executor`'s thread.
void runBlocking(const GraniteCancellationToken *cancellationToken, Executor &executor,
    std::function<QCoro::Task<void>(TaskContext)> operation);

// A speech model source as its folder: an absolute path at which something exists is taken as
// it is; any other text names a model, found complete in the storage or downloaded into it (as
// download() does, as a speech model). A relative path is never looked up on disk, so a
// repository id always means the repository, whatever the working folder holds. The token is
// checked before and after: GraniteOperationError::cancelled("Speech model loading").
QString resolveSource(const QString &source, const GraniteModelStorage &storage, const std::optional<QString> &hfToken,
    const GraniteCancellationToken *cancellationToken,
    const GraniteModelCache::DownloadProgressHandler &progressHandler,
    const GraniteHubConnection &hub = GraniteHubConnection::standard());
// The same for a model of `kind`, the token's checks failing as cancelled(`operation`).
QString resolveSource(const QString &source, GraniteManagedModelKind kind, const QString &operation,
    const GraniteModelStorage &storage, const std::optional<QString> &hfToken,
    const GraniteCancellationToken *cancellationToken,
    const GraniteModelCache::DownloadProgressHandler &progressHandler, const GraniteHubConnection &hub);

} // namespace GraniteModelLoader

} // namespace velmora
