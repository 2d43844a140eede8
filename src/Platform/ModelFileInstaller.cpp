#include "Platform/ModelFileInstaller.h"

#include "Platform/Async/Executor.h"
#include "Platform/Async/LockGuarded.h"
#include "Platform/Async/Task.h"
#include "Platform/ModelHubClient.h"
#include "Platform/Sha256.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSaveFile>
#include <QSet>
#include <QStorageInfo>
#include <QUuid>

#include <limits>
#include <optional>

using namespace Qt::StringLiterals;

namespace velmora::ModelFileInstaller {

namespace {

// A connection that keeps dropping after bringing more bytes is given up on after this many.
constexpr int maximumInterruptions = 5;

struct Digest
{
    QCryptographicHash::Algorithm algorithm;
    QString key; // its name in the marker
    QByteArray hex;
    bool gitBlob = false; // over git's blob header and the bytes
};

// The SHA-256 when the publisher gives one, else the SHA-1, else the git blob SHA-1 (which needs
// the exact size); none when the one given is malformed.
std::optional<Digest> publishedDigest(const WhisperModelFile &file)
{
    static const QRegularExpression sha256(u"\\A[0-9a-f]{64}\\z"_s);
    static const QRegularExpression sha1(u"\\A[0-9a-f]{40}\\z"_s);
    if (!file.sha256.isEmpty()) {
        if (!sha256.match(QString::fromLatin1(file.sha256)).hasMatch())
            return std::nullopt;
        return Digest { QCryptographicHash::Sha256, u"sha256"_s, file.sha256 };
    }
    if (!file.sha1.isEmpty()) {
        if (!sha1.match(QString::fromLatin1(file.sha1)).hasMatch())
            return std::nullopt;
        return Digest { QCryptographicHash::Sha1, u"sha1"_s, file.sha1 };
    }
    if (!file.size || !sha1.match(QString::fromLatin1(file.gitBlobSha1)).hasMatch())
        return std::nullopt;
    return Digest { QCryptographicHash::Sha1, u"gitBlobSha1"_s, file.gitBlobSha1, true };
}

bool isSafeName(const QString &segment)
{
    static const QRegularExpression safe(u"\\A[A-Za-z0-9][A-Za-z0-9._-]*\\z"_s);
    return segment != u".."_s && safe.match(segment).hasMatch();
}

bool isSafeRelativePath(const QString &path)
{
    if (path.isEmpty())
        return false;
    for (const QString &segment : path.split(u'/')) {
        if (!isSafeName(segment))
            return false;
    }
    return true;
}

// What the marker keeps of a verified file: enough to tell, without hashing, that it is unchanged.
QJsonObject markerEntry(const WhisperModelFile &file, const Digest &digest, const QFileInfo &verified)
{
    return { { u"path"_s, file.path }, { digest.key, QString::fromLatin1(digest.hex) },
        { u"size"_s, double(verified.size()) },
        { u"modified"_s, double(verified.lastModified().toMSecsSinceEpoch()) } };
}

bool writeMarker(const QString &folder, const WhisperModelManifest &manifest, const QJsonArray &files)
{
    const QJsonObject marker { { u"files"_s, files }, { u"repository"_s, manifest.repository },
        { u"revision"_s, manifest.revision } };
    QSaveFile file(QDir(folder).filePath(markerName()));
    return file.open(QIODevice::WriteOnly) && file.write(QJsonDocument(marker).toJson(QJsonDocument::Compact)) >= 0
        && file.commit();
}

// Reads in pieces so that a cancellation stops a long hash between them; empty when unreadable.
QByteArray fileDigest(const TaskContext &context, const QString &path, const Digest &digest)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // SHA-256 on the processor's SHA extensions where it has them: a model is hundreds of megabytes.
    std::optional<Sha256> sha256;
    std::optional<QCryptographicHash> other;
    if (digest.algorithm == QCryptographicHash::Sha256)
        sha256.emplace();
    else
        other.emplace(digest.algorithm);
    const auto add = [&](QByteArrayView data) {
        if (sha256)
            sha256->addData(data);
        else
            other->addData(data);
    };
    if (digest.gitBlob)
        add(QByteArrayView(QByteArray("blob " + QByteArray::number(file.size()) + QByteArray(1, '\0'))));
    QByteArray buffer(1 << 20, Qt::Uninitialized);
    for (;;) {
        context.checkCancellation();
        const qint64 read = file.read(buffer.data(), buffer.size());
        if (read < 0)
            return {};
        if (read == 0)
            break;
        add(QByteArrayView(buffer.constData(), read));
    }
    return (sha256 ? sha256->result() : other->result()).toHex();
}

// Hashing a model file takes seconds: never on the caller's thread, which may be the main one.
template<typename F> QCoro::Task<std::invoke_result_t<F, TaskContext>> offThread(TaskContext context, F body)
{
    using Result = std::invoke_result_t<F, TaskContext>;
    // Its own worker per check: checks are rare, and the thread ends with the call.
    auto worker = std::make_unique<SerialExecutor>(u"model-digest"_s);
    co_return co_await async::runOn(
        *worker, context, [body = std::move(body)](TaskContext work) -> QCoro::Task<Result> { co_return body(work); });
}

// Partial files being written by an install of this process, which another must not touch.
LockGuarded<QSet<QString>> &partialsInUse()
{
    static LockGuarded<QSet<QString>> inUse;
    return inUse;
}

// Holds a partial file for one install; a second install of the same file downloads elsewhere.
struct PartialClaim
{
    QString path;
    explicit PartialClaim(const QString &wanted)
    {
        if (partialsInUse().withLock([&](QSet<QString> &set) {
                if (set.contains(wanted))
                    return false;
                set.insert(wanted);
                return true;
            }))
            path = wanted;
    }
    ~PartialClaim()
    {
        if (!path.isEmpty())
            partialsInUse().withLock([this](QSet<QString> &set) { set.remove(path); });
    }
    Q_DISABLE_COPY_MOVE(PartialClaim)
};

// Staging folders and set-aside copies of installs running in this process: never swept.
LockGuarded<QSet<QString>> &stagingInUse()
{
    static LockGuarded<QSet<QString>> inUse;
    return inUse;
}

// The same for every spelling of a path: its folder resolved, then its name. The folder exists.
QString stagingKey(const QString &path)
{
    const QFileInfo info(path);
    return QFileInfo(info.absolutePath()).canonicalFilePath() + u'/' + info.fileName();
}

// Holds a staging path from before it is made until the install ends.
struct StagingClaim
{
    QString path;
    explicit StagingClaim(const QString &claimed)
        : path(stagingKey(claimed))
    {
        stagingInUse().withLock([this](QSet<QString> &set) { set.insert(path); });
    }
    ~StagingClaim()
    {
        stagingInUse().withLock([this](QSet<QString> &set) { set.remove(path); });
    }
    Q_DISABLE_COPY_MOVE(StagingClaim)
};

// ".<folder>.partial-<uuid>" and ".<folder>.stale-<uuid>": the names an install gives the
// folders it makes beside its target.
const QRegularExpression &stagingName()
{
    static const QRegularExpression name(
        u"\\A\\.([A-Za-z0-9][A-Za-z0-9._-]*)\\.(partial|stale)-[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}\\z"_s);
    return name;
}

// Removes a path on every way out of the install, cancellation included.
struct RemoveOnExit
{
    QString path;
    ~RemoveOnExit()
    {
        if (path.isEmpty())
            return;
        if (QFileInfo(path).isDir())
            QDir(path).removeRecursively();
        else
            QFile::remove(path);
    }
};

QString megabytes(qint64 bytes)
{
    return QString::number((bytes + (1 << 20) - 1) >> 20);
}

// A folder, or where it would be made: its nearest existing ancestor, whose file system it takes.
QString nearestExisting(const QString &folder)
{
    QFileInfo place(QDir::cleanPath(QDir(folder).absolutePath()));
    while (!place.exists() && !place.isRoot())
        place = QFileInfo(place.absolutePath());
    return place.absoluteFilePath();
}

// verifyInPlace() for any folder.
QCoro::Task<bool> verifyIn(TaskContext context, WhisperModelManifest manifest, QString path);

} // namespace

QString installedFolder(const QString &modelsRoot, const WhisperModelManifest &manifest)
{
    return QDir(modelsRoot).filePath(manifest.repository + u'/' + manifest.folder);
}

bool isPlainRelativePath(const QString &path)
{
    return isSafeRelativePath(path);
}

QString markerName()
{
    return u".brindove-installed.json"_s;
}

QString downloadsFolder(const QString &modelsRoot)
{
    return QDir(modelsRoot).filePath(u".downloads"_s);
}

QString fetchRevision(const WhisperModelManifest &manifest)
{
    return manifest.revision.isEmpty() ? u"main"_s : manifest.revision;
}

QString manifestProblem(const WhisperModelManifest &manifest)
{
    static const QRegularExpression commit(u"\\A[0-9a-f]{40}\\z"_s);
    if (!manifest.revision.isEmpty() && !commit.match(manifest.revision).hasMatch())
        return u"the revision is not a pinned commit"_s;
    const QStringList repository = manifest.repository.split(u'/');
    if (repository.size() != 2 || !isSafeName(repository[0]) || !isSafeName(repository[1]))
        return u"the repository is not owner/name"_s;
    if (!isSafeName(manifest.folder))
        return u"the folder name is not a plain name"_s;
    if (manifest.files.isEmpty())
        return u"it lists no files"_s;
    for (const WhisperModelFile &file : manifest.files) {
        if (!isSafeRelativePath(file.path) || file.path == markerName())
            return u"a file path is not a plain relative path"_s;
        if (!publishedDigest(file))
            return u"a file has no valid SHA-256, SHA-1 or git blob SHA-1"_s;
        if (file.size ? *file.size < 0 : file.approximateSize <= 0)
            return u"a file has no valid size"_s;
    }
    return {};
}

bool isInstalled(const QString &modelsRoot, const WhisperModelManifest &manifest)
{
    return isInstalledIn(installedFolder(modelsRoot, manifest), manifest);
}

bool isInstalledIn(const QString &path, const WhisperModelManifest &manifest)
{
    if (!manifestProblem(manifest).isEmpty())
        return false;
    const QDir folder(path);
    QFile marker(folder.filePath(markerName()));
    if (!marker.open(QIODevice::ReadOnly))
        return false;
    const QJsonObject stored = QJsonDocument::fromJson(marker.read(1 << 20)).object();
    const QJsonArray files = stored.value(u"files"_s).toArray();
    if (stored.value(u"repository"_s) != manifest.repository || stored.value(u"revision"_s) != manifest.revision
        || files.size() != manifest.files.size())
        return false;
    for (qsizetype index = 0; index < files.size(); ++index) {
        const WhisperModelFile &file = manifest.files[index];
        const Digest digest = *publishedDigest(file);
        const QJsonObject entry = files[index].toObject();
        const QFileInfo info(folder.filePath(file.path));
        const qint64 size = entry.value(u"size"_s).toInteger(-1);
        if (entry.value(u"path"_s) != file.path || entry.value(digest.key) != QString::fromLatin1(digest.hex)
            || !info.isFile() || info.size() != size || (file.size && *file.size != size)
            || info.lastModified().toMSecsSinceEpoch() != entry.value(u"modified"_s).toInteger(-1))
            return false;
    }
    return true;
}

QCoro::Task<bool> verifyInPlace(TaskContext context, WhisperModelManifest manifest, QString modelsRoot)
{
    const QString folder = installedFolder(modelsRoot, manifest);
    co_return co_await verifyIn(context, std::move(manifest), folder);
}

namespace {

QCoro::Task<bool> verifyIn(TaskContext context, WhisperModelManifest manifest, QString path)
{
    if (!manifestProblem(manifest).isEmpty())
        co_return false;
    const QDir folder(path);
    for (const WhisperModelFile &file : manifest.files) {
        if (!QFileInfo(folder.filePath(file.path)).isFile())
            co_return false;
    }
    const std::optional<QJsonArray> verified
        = co_await offThread(context, [folder, manifest](TaskContext work) -> std::optional<QJsonArray> {
              QJsonArray entries;
              for (const WhisperModelFile &file : manifest.files) {
                  const QString path = folder.filePath(file.path);
                  const Digest digest = *publishedDigest(file);
                  const QFileInfo before(path);
                  if (file.size && before.size() != *file.size)
                      return std::nullopt;
                  if (fileDigest(work, path, digest) != digest.hex)
                      return std::nullopt;
                  const QFileInfo after(path);
                  if (after.size() != before.size() || after.lastModified() != before.lastModified())
                      return std::nullopt; // changed while it was read
                  entries.append(markerEntry(file, digest, after));
              }
              return entries;
          });
    co_return verified &&writeMarker(folder.path(), manifest, *verified);
}

} // namespace

qint64 reservedBytes(const WhisperModelFile &file)
{
    return file.expectedSize() + (file.size ? 0 : file.approximateSize / 10);
}

void requireRoom(const QString &folder, qint64 bytes, const AfterDownload &afterwards)
{
    const auto check = [](const QString &where, qint64 needed, const QString &detail) {
        const QStorageInfo storage(nearestExisting(where));
        if (needed <= 0 || !storage.isValid() || storage.bytesAvailable() < 0 || storage.bytesAvailable() >= needed)
            return;
        throw ModelInstallError(
            u"There isn't enough free disk space for the model in %1: it needs about %2 MB more%3, and %4 MB are "
            u"free."_s.arg(QDir::toNativeSeparators(nearestExisting(where)), megabytes(needed), detail,
                QString::number(storage.bytesAvailable() >> 20)),
            ModelInstallError::MissingRoom { QDir::toNativeSeparators(QDir::cleanPath(QDir(where).absolutePath())),
                needed - storage.bytesAvailable(), storage.bytesAvailable() });
    };
    const qint64 later = std::max<qint64>(afterwards.bytes, 0);
    const QStorageInfo here(nearestExisting(folder));
    const QStorageInfo there(nearestExisting(later > 0 ? afterwards.folder : folder));
    if (there.rootPath() != here.rootPath() || there.device() != here.device()) {
        check(folder, bytes, {});
        check(afterwards.folder, later, u" for its conversion"_s);
        return;
    }
    const QString detail = later == 0 ? QString()
        : bytes <= 0                  ? u" for its conversion"_s
                     : u" (%1 MB to download and %2 MB for its conversion)"_s.arg(megabytes(bytes), megabytes(later));
    check(folder, std::max<qint64>(bytes, 0) + later, detail);
}

QCoro::Task<QString> install(TaskContext context, ModelHubClient &hub, WhisperModelManifest manifest,
    QString modelsRoot, std::function<void(double)> progress, ByteProgress bytes, CheckProgress checking)
{
    const QString target = installedFolder(modelsRoot, manifest);
    co_return co_await installInto(context, hub, std::move(manifest), target, downloadsFolder(modelsRoot),
        std::move(progress), std::move(bytes), std::move(checking));
}

QCoro::Task<QString> installInto(TaskContext context, ModelHubClient &hub, WhisperModelManifest manifest,
    QString target, QString downloadsPath, std::function<void(double)> progress, ByteProgress bytes,
    CheckProgress checking, AfterDownload afterwards)
{
    if (const QString problem = manifestProblem(manifest); !problem.isEmpty())
        throw ModelInstallError(u"The model manifest can't be used: %1."_s.arg(problem));
    target = QDir::cleanPath(target);
    const QString folderName = QFileInfo(target).fileName();
    const qint64 total = std::max<qint64>(manifest.totalSize(), 1);
    // Once done, the total is the bytes really installed.
    const auto report = [&](qint64 received, bool done = false) {
        if (bytes)
            bytes(received, done ? received : total);
        // Sizes may be approximate: only the end of the install reads as complete.
        if (progress)
            progress(done ? 1.0 : std::clamp(double(received) / double(total), 0.0, 0.99));
    };
    if (isInstalledIn(target, manifest) || co_await verifyIn(context, manifest, target)) {
        qint64 installed = 0;
        for (const WhisperModelFile &file : manifest.files)
            installed += QFileInfo(QDir(target).filePath(file.path)).size();
        report(installed, true);
        co_return target;
    }

    const QDir parent(QFileInfo(target).path());
    const QDir downloads(downloadsPath);
    // Named by digest: a partial file can only ever be continued towards the file it began as.
    const auto partialPath = [&downloads](const WhisperModelFile &file) {
        return downloads.filePath(QString::fromLatin1(publishedDigest(file)->hex) + u".part"_s);
    };
    // Room for what is still to come and for what the caller makes of it, before any byte (or
    // folder) is written: a part file kept from an earlier attempt counts as arrived.
    qint64 needed = 0;
    for (const WhisperModelFile &file : manifest.files)
        needed += std::max<qint64>(reservedBytes(file) - QFileInfo(partialPath(file)).size(), 0);
    requireRoom(QFileInfo(downloads.path()).path(), needed, afterwards);
    if (!QDir().mkpath(parent.path()) || !QDir().mkpath(downloads.path()))
        throw ModelInstallError(u"Couldn't create the model folder."_s);
    // Beside the target, so that the final rename stays on one file system.
    const QString staging
        = parent.filePath(u".%1.partial-%2"_s.arg(folderName, QUuid::createUuid().toString(QUuid::WithoutBraces)));
    const StagingClaim stagingClaim(staging);
    RemoveOnExit cleanup { staging };
    if (!QDir().mkpath(staging))
        throw ModelInstallError(u"Couldn't create the model download folder."_s);

    // What earlier attempts kept counts from the first report: a resumed download shows where it
    // stands while its first request is still unanswered.
    QList<qint64> kept;
    qint64 ahead = 0; // kept bytes of the files not begun yet
    for (const WhisperModelFile &file : manifest.files) {
        kept.append(std::max<qint64>(QFileInfo(partialPath(file)).size(), 0));
        ahead += kept.last();
    }
    qint64 completed = 0;
    QJsonArray entries;
    report(ahead);
    for (qsizetype index = 0; index < manifest.files.size(); ++index) {
        const WhisperModelFile &file = manifest.files[index];
        ahead -= kept[index];
        const Digest digest = *publishedDigest(file);
        PartialClaim claim(partialPath(file));
        // Another install of this process is writing that partial file: this one starts afresh.
        RemoveOnExit privateCopy;
        if (claim.path.isEmpty())
            privateCopy.path = downloads.filePath(u"%1.%2.part"_s.arg(
                QString::fromLatin1(digest.hex), QUuid::createUuid().toString(QUuid::WithoutBraces)));
        const QString partial = claim.path.isEmpty() ? privateCopy.path : claim.path;
        // Exact sizes bound the body exactly; a rounded figure leaves room for its rounding.
        const qint64 maximum = file.size ? *file.size
            : file.approximateSize > std::numeric_limits<qint64>::max() / 2
            ? std::numeric_limits<qint64>::max()
            : file.approximateSize + file.approximateSize / 2 + (1 << 20);

        bool resume = true;
        bool restartedWhole = false;
        int interruptions = 0;
        for (;;) {
            const qint64 before = std::max<qint64>(QFileInfo(partial).size(), 0);
            ModelHubClient::Download download;
            try {
                download = co_await hub.downloadFile(
                    context, manifest.repository, fetchRevision(manifest), file.path, partial, maximum,
                    [&](qint64 received) { report(completed + received + ahead); }, resume);
            } catch (const ModelHubError &error) {
                // What a dropped connection brought is sound: continued now while it keeps
                // bringing more, otherwise kept for the next attempt. Anything else is discarded.
                if (!error.isInterruption()) {
                    QFile::remove(partial);
                    throw;
                }
                if (QFileInfo(partial).size() > before && ++interruptions < maximumInterruptions) {
                    resume = true;
                    continue;
                }
                throw;
            }
            QString problem;
            if (download.announcedLength && *download.announcedLength != download.bytes)
                problem = u"The model file %1 arrived incomplete (%2 of %3 bytes)."_s.arg(file.path)
                              .arg(download.bytes)
                              .arg(*download.announcedLength);
            else if (file.size && *file.size != download.bytes)
                problem = u"The model file %1 arrived incomplete (%2 of %3 bytes)."_s.arg(file.path)
                              .arg(download.bytes)
                              .arg(*file.size);
            if (problem.isEmpty()) {
                if (checking)
                    checking(completed + download.bytes + ahead);
                const QByteArray actual = co_await offThread(
                    context, [partial, digest](TaskContext work) { return fileDigest(work, partial, digest); });
                if (actual != digest.hex)
                    problem = u"The model file %1 doesn't match its published checksum: it changed on the model hub "
                              u"or was damaged on the way."_s.arg(file.path);
            }
            if (problem.isEmpty())
                break;
            QFile::remove(partial);
            // Resumed bytes may be from an earlier version of the file: once more, whole.
            if (download.resumed && !restartedWhole) {
                restartedWhole = true;
                resume = false;
                continue;
            }
            throw ModelInstallError(problem, true);
        }

        const QString destination = QDir(staging).filePath(file.path);
        if (!QDir().mkpath(QFileInfo(destination).path()) || !QFile::rename(partial, destination))
            throw ModelInstallError(u"Couldn't move the model file %1 into place."_s.arg(file.path));
        privateCopy.path.clear();
        const QFileInfo placed(destination);
        entries.append(markerEntry(file, digest, placed));
        completed += placed.size();
        report(completed + ahead);
    }
    QDir().rmdir(downloads.path()); // only when no other download waits there

    if (!writeMarker(staging, manifest, entries))
        throw ModelInstallError(u"Couldn't finish the model installation."_s);

    // An older or broken copy in the way moves aside first and goes once the new one is in.
    QString aside;
    std::optional<StagingClaim> asideClaim;
    const QFileInfo previous(target);
    if (previous.exists() || previous.isSymLink()) {
        aside = parent.filePath(u".%1.stale-%2"_s.arg(folderName, QUuid::createUuid().toString(QUuid::WithoutBraces)));
        asideClaim.emplace(aside);
        if (!QDir().rename(target, aside))
            throw ModelInstallError(u"Couldn't replace the previous model files."_s);
    }
    if (!QDir().rename(staging, target)) {
        if (!aside.isEmpty())
            QDir().rename(aside, target);
        throw ModelInstallError(u"Couldn't move the model files into place."_s);
    }
    cleanup.path.clear();
    // A link goes as itself: emptying the folder it points to would delete files not ours.
    if (!aside.isEmpty() && !QFileInfo(aside).isSymLink())
        QDir(aside).removeRecursively();
    else if (!aside.isEmpty())
        QFile::remove(aside);
    report(completed, true);
    co_return target;
}

int sweepStaging(const QString &parent)
{
    int removed = 0;
    const QDir folder(parent);
    const QFileInfoList entries = folder.entryInfoList(QDir::Dirs | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    // The partial staging first: a set-aside copy may then go back where nothing stands any more.
    QList<QFileInfo> ordered;
    for (const QFileInfo &entry : entries)
        (entry.fileName().contains(u".partial-"_s) ? ordered.prepend(entry) : ordered.append(entry));
    for (const QFileInfo &entry : ordered) {
        const QRegularExpressionMatch match = stagingName().match(entry.fileName());
        // A link of that name is not one the installer made: left alone, as anything else is.
        if (!match.hasMatch() || entry.isSymLink() || !entry.isDir())
            continue;
        const QString path = entry.filePath();
        const bool swept = stagingInUse().withLock([&](QSet<QString> &inUse) {
            if (inUse.contains(stagingKey(path)))
                return false;
            // Killed between moving the previous model aside and the new one into place: the
            // previous one goes back rather than away.
            const QString target = folder.filePath(match.captured(1));
            const QFileInfo standing(target);
            if (match.captured(2) == u"stale"_s && !standing.exists() && !standing.isSymLink()
                && QDir().rename(path, target))
                return false;
            return QDir(path).removeRecursively();
        });
        removed += swept;
    }
    return removed;
}

int sweepStagingUnder(const QString &modelsRoot)
{
    int removed = 0;
    const QDir root(modelsRoot);
    // <modelsRoot>/<owner>/<name>/.<folder>.partial-<uuid>; the downloads folder is no owner.
    for (const QString &owner : root.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QDir ownerFolder(root.filePath(owner));
        if (QFileInfo(ownerFolder.path()).isSymLink())
            continue;
        for (const QString &name : ownerFolder.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            if (!QFileInfo(ownerFolder.filePath(name)).isSymLink())
                removed += sweepStaging(ownerFolder.filePath(name));
        }
    }
    return removed;
}

} // namespace velmora::ModelFileInstaller
