#include "Transcription/RussianAudioModelPack.h"

#include "Platform/AppDataFolder.h"
#include "Platform/Async/NetworkAwait.h"
#include "Platform/Async/TaskContext.h"
#include "Platform/Sha256.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSaveFile>
#include <QSet>
#include <QStandardPaths>
#include <QUrl>
#include <QUuid>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace Qt::StringLiterals;

namespace velmora {

RussianAudioPackError::RussianAudioPackError(Kind kind)
    : Error(u"Russian speech pack error %1"_s.arg(int(kind)))
    , m_kind(kind)
{ }

QString RussianAudioPackError::userMessage() const
{
    switch (m_kind) {
    case Kind::invalidManifest:
        return u"The Russian model catalog is unavailable. Update Brindove and try again."_s;
    case Kind::unsafeDestination:
        return u"The Russian model folder could not be used safely."_s;
    case Kind::missingFiles:
        return u"Download the Russian models before using them."_s;
    case Kind::invalidFile:
        return u"A Russian model file failed verification. Download again to repair it."_s;
    case Kind::downloadFailed:
        return u"The Russian model download could not finish. Try again."_s;
    }
    return message();
}

namespace {

using Kind = RussianAudioPackError::Kind;

bool isLowerHex(const QString &text, qsizetype length)
{
    return text.size() == length && std::all_of(text.begin(), text.end(), [](QChar c) {
        return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f');
    });
}

bool validEntry(const RussianAudioModelFile &file, const QString &modelHost)
{
    const QStringList components = file.relativePath.split(u'/');
    for (const QString &component : components)
        if (component.isEmpty() || component.startsWith(u'.'))
            return false;
    if (file.relativePath.contains(u'\\')
        || std::any_of(file.relativePath.begin(), file.relativePath.end(), [](QChar c) { return c.unicode() < 0x20; }))
        return false;
    if (file.bytes < 1 || file.bytes > 1'999'999'999 || !isLowerHex(file.sha256, 64))
        return false;
    const QUrl url(file.url, QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != u"https"_s || url.host() != modelHost || !url.userInfo().isEmpty()
        || url.port() != -1 || url.hasQuery() || url.hasFragment())
        return false;
    const QStringList parts = url.path(QUrl::FullyEncoded).split(u'/');
    return parts.size() >= 6 && parts.at(0).isEmpty() && parts.at(3) == u"resolve"_s && isLowerHex(parts.at(4), 40);
}

// A JSON string with "/" escaped, as the marker's digest has always been computed.
void appendString(QByteArray &out, const QString &text)
{
    out += '"';
    for (const QChar c : text) {
        switch (c.unicode()) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '/':
            out += "\\/";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (c.unicode() < 0x20)
                out += QByteArray("\\u") + QByteArray::number(c.unicode(), 16).rightJustified(4, '0');
            else
                out += QString(c).toUtf8();
        }
    }
    out += '"';
}

std::optional<struct stat> linkStatus(const QString &path)
{
    struct stat status
    {
    };
    if (::lstat(QFile::encodeName(path).constData(), &status) != 0)
        return std::nullopt;
    return status;
}

bool hasExpectedSize(const QString &path, qint64 bytes)
{
    const auto status = linkStatus(path);
    return status && S_ISREG(status->st_mode) && qint64(status->st_size) == bytes;
}

bool hasExpectedNotice(const QString &path, const RussianAudioNotice &notice)
{
    if (!hasExpectedSize(path, notice.bytes.size()))
        return false;
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    QFile file;
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return false;
    }
    return file.read(notice.bytes.size() + 1) == notice.bytes;
}

} // namespace

RussianAudioModelManifest RussianAudioModelManifest::make(QList<RussianAudioModelFile> files, const QString &modelHost)
{
    if (files.isEmpty() || files.size() > 100)
        throw RussianAudioPackError(Kind::invalidManifest);
    QSet<QString> paths;
    for (const RussianAudioModelFile &file : files) {
        if (!validEntry(file, modelHost) || paths.contains(file.relativePath))
            throw RussianAudioPackError(Kind::invalidManifest);
        paths.insert(file.relativePath);
    }
    // Code-point order: UTF-16 order differs above U+FFFF, so compare as UCS-4.
    std::stable_sort(files.begin(), files.end(), [](const RussianAudioModelFile &a, const RussianAudioModelFile &b) {
        return a.relativePath.toUcs4() < b.relativePath.toUcs4();
    });
    RussianAudioModelManifest manifest;
    manifest.digest
        = QString::fromLatin1(QCryptographicHash::hash(canonicalJSON(files), QCryptographicHash::Sha256).toHex());
    manifest.files = std::move(files);
    return manifest;
}

RussianAudioCatalogue RussianAudioCatalogue::ofBuild()
{
    RussianAudioCatalogue catalogue;
#ifdef BRINDOVE_RUSSIAN_PACK_LIST_SHA256
    catalogue.modelHost = QStringLiteral(BRINDOVE_RUSSIAN_PACK_HOST);
    catalogue.diarizerListSHA256 = QStringLiteral(BRINDOVE_RUSSIAN_PACK_LIST_SHA256);
#ifdef VELMORA_ZADAZIDER_LIBRARY
    // Listed only with a library that runs it: nobody downloads half a gigabyte nothing here uses.
    catalogue.recognizer = RussianAudioModelFile { u"gigaam/gigaam-v3-e2e-rnnt-F16.gguf"_s,
        u"https://%1/%2/gigaam-v3-e2e-rnnt-gguf/resolve/%3/gigaam-v3-e2e-rnnt-F16.gguf"_s.arg(catalogue.modelHost,
            QStringLiteral(BRINDOVE_RUSSIAN_PACK_RECOGNIZER_OWNER),
            QStringLiteral(BRINDOVE_RUSSIAN_PACK_RECOGNIZER_REVISION)),
        452'381'408, QStringLiteral(BRINDOVE_RUSSIAN_PACK_RECOGNIZER_SHA256) };
#endif
#endif
    return catalogue;
}

RussianAudioModelManifest RussianAudioModelManifest::bundled()
{
    return fromBundle(AppDataFolder::bundle(), RussianAudioCatalogue::ofBuild());
}

RussianAudioModelManifest RussianAudioModelManifest::fromBundle(
    const std::optional<QString> &bundle, const RussianAudioCatalogue &catalogue)
{
    if (catalogue.diarizerListSHA256.isEmpty() || !bundle)
        throw RussianAudioPackError(Kind::invalidManifest);
    const QString path = QDir(*bundle).filePath(u"RussianAudio/sortformer-files.json"_s);
    if (!QFileInfo(path).isFile())
        throw RussianAudioPackError(Kind::invalidManifest);
    QFile list(path);
    if (!list.open(QIODevice::ReadOnly))
        throw Error(u"Could not read %1: %2"_s.arg(path, list.errorString()));
    const QByteArray bytes = list.readAll();
    if (list.error() != QFileDevice::NoError)
        throw Error(u"Could not read %1: %2"_s.arg(path, list.errorString()));
    if (QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex())
        != catalogue.diarizerListSHA256)
        throw RussianAudioPackError(Kind::invalidManifest);
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &parseError);
    const auto malformed = [&path](const QString &why) { return Error(u"%1 is malformed: %2"_s.arg(path, why)); };
    if (parseError.error != QJsonParseError::NoError)
        throw malformed(parseError.errorString());
    if (!document.isArray())
        throw malformed(u"not an array"_s);
    QList<RussianAudioModelFile> files;
    for (const QJsonValue &value : document.array()) {
        const QJsonObject entry = value.toObject();
        const QJsonValue bytesValue = entry.value(u"bytes"_s);
        if (!value.isObject() || !entry.value(u"relativePath"_s).isString() || !entry.value(u"url"_s).isString()
            || !entry.value(u"sha256"_s).isString() || !bytesValue.isDouble()
            || bytesValue.toDouble() != double(bytesValue.toInteger()))
            throw malformed(u"entry %1 lacks a field or has one of the wrong type"_s.arg(files.size() + 1));
        files.append({ entry.value(u"relativePath"_s).toString(), entry.value(u"url"_s).toString(),
            bytesValue.toInteger(), entry.value(u"sha256"_s).toString() });
    }
    if (catalogue.recognizer)
        files.append(*catalogue.recognizer);
    return make(std::move(files), catalogue.modelHost);
}

QByteArray RussianAudioModelManifest::canonicalJSON(const QList<RussianAudioModelFile> &files)
{
    QByteArray out = "[";
    for (qsizetype i = 0; i < files.size(); ++i) {
        const RussianAudioModelFile &file = files.at(i);
        if (i > 0)
            out += ',';
        out += "{\"bytes\":" + QByteArray::number(file.bytes) + ",\"relativePath\":";
        appendString(out, file.relativePath);
        out += ",\"sha256\":";
        appendString(out, file.sha256);
        out += ",\"url\":";
        appendString(out, file.url);
        out += '}';
    }
    out += ']';
    return out;
}

namespace RussianAudioModelStore {

QList<RussianAudioNotice> bundledNotices(const std::optional<QString> &bundle)
{
    static const QStringList names { u"NVIDIA-OPEN-MODEL-LICENSE"_s, u"sortformer-NOTICE"_s, u"GigaAM-LICENSE-MIT"_s,
        u"AudioToolkit-APACHE-2.0"_s, u"DovirudaziZud-LICENSE-MIT"_s, u"DovirudaziZud-THIRD-PARTY-LICENSES"_s };
    if (!bundle)
        throw RussianAudioPackError(Kind::invalidManifest);
    QList<RussianAudioNotice> notices;
    for (const QString &name : names) {
        const QString path = QDir(*bundle).filePath(u"RussianAudio/"_s + name + u".txt"_s);
        if (!QFileInfo(path).isFile())
            throw RussianAudioPackError(Kind::invalidManifest);
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            throw Error(u"Could not read %1: %2"_s.arg(path, file.errorString()));
        notices.append({ u"licenses/"_s + name + u".txt"_s, file.readAll() });
    }
    return notices;
}

QList<RussianAudioNotice> bundledNotices()
{
    return bundledNotices(AppDataFolder::bundle());
}

QString defaultRoot()
{
    return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation))
        .filePath(u"Brindove/russian-audio/v1"_s);
}

QString zadazidERModelPath(const QString &root)
{
    return root + u"/gigaam/gigaam-v3-e2e-rnnt-F16.gguf"_s;
}

QString sortformerModelPath(const QString &root)
{
    return root + u"/sortformer/SortformerNvidiaLow_v2.1"_s;
}

QString destination(const QString &root, const QString &relativePath)
{
    const auto unsafe = [] { return RussianAudioPackError(Kind::unsafeDestination); };
    if (!QDir::isAbsolutePath(root))
        throw unsafe();
    QString path = QDir::cleanPath(root);
    if (const auto status = linkStatus(path); status && !S_ISDIR(status->st_mode))
        throw unsafe();
    if (relativePath.contains(u'\\'))
        throw unsafe();
    const QStringList components = relativePath.split(u'/');
    for (qsizetype i = 0; i < components.size(); ++i) {
        const QString &component = components.at(i);
        if (component.isEmpty() || component == u"."_s || component == u".."_s)
            throw unsafe();
        path += u'/' + component;
        const auto status = linkStatus(path);
        if (!status) {
            if (errno == ENOENT)
                continue;
            throw unsafe();
        }
        if (S_ISLNK(status->st_mode))
            throw unsafe();
        if (i + 1 < components.size() && !S_ISDIR(status->st_mode))
            throw unsafe();
    }
    return path;
}

bool readyOnDisk(
    const QString &root, const RussianAudioModelManifest &manifest, const QList<RussianAudioNotice> &notices)
{
    try {
        const QString markerPath = destination(root, u".installed.json"_s);
        const auto status = linkStatus(markerPath);
        if (!status || !S_ISREG(status->st_mode) || status->st_size > 1024)
            return false;
        QFile marker(markerPath);
        if (!marker.open(QIODevice::ReadOnly))
            return false;
        const QJsonObject object = QJsonDocument::fromJson(marker.read(1025)).object();
        if (object.value(u"schemaVersion"_s) != QJsonValue(1)
            || object.value(u"manifestSHA256"_s).toString() != manifest.digest || manifest.digest.isEmpty())
            return false;
        for (const RussianAudioModelFile &file : manifest.files)
            if (!hasExpectedSize(destination(root, file.relativePath), file.bytes))
                return false;
        for (const RussianAudioNotice &notice : notices)
            if (!hasExpectedNotice(destination(root, notice.relativePath), notice))
                return false;
        return true;
    } catch (const Error &) {
        return false;
    }
}

void verifyFile(const TaskContext &context, const QString &path, const RussianAudioModelFile &file)
{
    if (!hasExpectedSize(path, file.bytes))
        throw RussianAudioPackError(Kind::invalidFile);
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        throw Error(u"Could not open %1: %2"_s.arg(path, QString::fromLocal8Bit(std::strerror(errno))));
    struct Closer
    {
        int fd;
        ~Closer() { ::close(fd); }
    } closer { fd };
    Sha256 hash;
    std::vector<char> chunk(static_cast<size_t>(hashChunkBytes));
    qint64 total = 0;
    for (;;) {
        const ssize_t count = ::read(fd, chunk.data(), chunk.size());
        if (count < 0) {
            if (errno == EINTR)
                continue;
            throw Error(u"Could not read %1: %2"_s.arg(path, QString::fromLocal8Bit(std::strerror(errno))));
        }
        if (count == 0)
            break;
        context.checkCancellation();
        total += count;
        if (total > file.bytes)
            throw RussianAudioPackError(Kind::invalidFile);
        hash.addData(QByteArrayView(chunk.data(), qsizetype(count)));
    }
    if (total != file.bytes || QString::fromLatin1(hash.result().toHex()) != file.sha256)
        throw RussianAudioPackError(Kind::invalidFile);
}

void verify(const TaskContext &context, const QString &root, const RussianAudioModelManifest &manifest,
    const QList<RussianAudioNotice> &notices)
{
    if (!readyOnDisk(root, manifest, notices))
        throw RussianAudioPackError(Kind::missingFiles);
    for (const RussianAudioModelFile &file : manifest.files) {
        context.checkCancellation();
        verifyFile(context, destination(root, file.relativePath), file);
    }
}

QByteArray markerJSON(const RussianAudioModelManifest &manifest)
{
    return QJsonDocument(QJsonObject { { u"schemaVersion"_s, 1 }, { u"manifestSHA256"_s, manifest.digest } })
        .toJson(QJsonDocument::Compact);
}

namespace {

void writeAtomically(const QString &path, const QByteArray &bytes)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        throw Error(u"Could not write %1: %2"_s.arg(path, file.errorString()));
}

void makeFolder(const QString &path)
{
    if (!QDir().mkpath(path))
        throw Error(u"Could not create the folder %1"_s.arg(path));
}

// Files left from an earlier catalogue; links and the marker's neighbours are judged by name only.
void removeDropped(const QString &root, const QSet<QString> &kept)
{
    QStringList folders;
    QDirIterator it(
        root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString relative = path.mid(root.size() + 1);
        if (relative.startsWith(u".staging-"_s))
            continue;
        const auto status = linkStatus(path);
        if (!status)
            continue;
        if (S_ISDIR(status->st_mode)) {
            folders.append(path);
            continue;
        }
        if (!kept.contains(relative))
            ::unlink(QFile::encodeName(path).constData());
    }
    // Deepest first, so that a folder emptied above goes too; rmdir leaves any folder that is not empty.
    std::sort(folders.begin(), folders.end(), [](const QString &a, const QString &b) { return a.size() > b.size(); });
    for (const QString &folder : folders)
        ::rmdir(QFile::encodeName(folder).constData());
}

} // namespace

QCoro::Task<void> install(TaskContext context, QString root, RussianAudioModelManifest manifest,
    QList<RussianAudioNotice> notices, Download download, Progress progress)
{
    // Every path is checked before anything is written.
    for (const RussianAudioModelFile &file : manifest.files)
        destination(root, file.relativePath);
    for (const RussianAudioNotice &notice : notices)
        destination(root, notice.relativePath);
    root = QDir::cleanPath(root);
    makeFolder(root);
    const QString staging = root + u"/.staging-"_s + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    if (!QDir().mkdir(staging))
        throw Error(u"Could not create the folder %1"_s.arg(staging));
    struct StagingRemoval
    {
        QString path;
        ~StagingRemoval() { QDir(path).removeRecursively(); }
    } removal { staging };

    qint64 total = 0;
    for (const RussianAudioModelFile &file : manifest.files)
        total += file.bytes;
    qint64 done = 0;
    const auto report = [&progress, total](qint64 bytes) {
        if (progress && total > 0)
            progress(double(bytes) / double(total));
    };
    for (const RussianAudioModelFile &file : manifest.files) {
        context.checkCancellation();
        QString target = destination(root, file.relativePath);
        if (hasExpectedSize(target, file.bytes)) {
            bool kept = true;
            try {
                verifyFile(context, target, file);
            } catch (const Error &) {
                kept = false; // downloaded again below
            }
            if (kept) {
                done += file.bytes;
                report(done);
                continue;
            }
        }
        const QString staged = staging + u'/' + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
        const qint64 before = done;
        const qint64 expected = file.bytes;
        co_await download(context, file.url, staged,
            [report, before, expected](qint64 written) { report(before + std::clamp<qint64>(written, 0, expected)); });
        verifyFile(context, staged, file);
        context.checkCancellation();
        target = destination(root, file.relativePath);
        makeFolder(QFileInfo(target).path());
        if (::rename(QFile::encodeName(staged).constData(), QFile::encodeName(target).constData()) != 0)
            throw Error(
                u"Could not move %1 into place: %2"_s.arg(target, QString::fromLocal8Bit(std::strerror(errno))));
        done += file.bytes;
        report(done);
    }
    for (const RussianAudioNotice &notice : notices) {
        context.checkCancellation();
        if (hasExpectedNotice(destination(root, notice.relativePath), notice))
            continue;
        makeFolder(QFileInfo(destination(root, notice.relativePath)).path());
        writeAtomically(destination(root, notice.relativePath), notice.bytes);
    }
    for (const RussianAudioModelFile &file : manifest.files)
        verifyFile(context, destination(root, file.relativePath), file);
    for (const RussianAudioNotice &notice : notices)
        if (!hasExpectedNotice(destination(root, notice.relativePath), notice))
            throw RussianAudioPackError(Kind::invalidFile);
    writeAtomically(destination(root, u".installed.json"_s), markerJSON(manifest));

    QSet<QString> kept { u".installed.json"_s };
    for (const RussianAudioModelFile &file : manifest.files)
        kept.insert(file.relativePath);
    for (const RussianAudioNotice &notice : notices)
        kept.insert(notice.relativePath);
    removeDropped(root, kept);
}

namespace {

// The reply's buffer bounds what waits for the disk. The network thread hands the body over a
// TLS record or two at a time; waking the reader (and its progress report) for each piece cost
// more than the writes, so it wakes once per batch, which the buffer must hold.
constexpr qint64 downloadBufferBytes = 1'048'576, downloadChunkBytes = 1'048'576, downloadBatchBytes = 262'144;
static_assert(downloadBatchBytes <= downloadBufferBytes);

} // namespace

Download httpsDownload(QNetworkAccessManager &session, std::optional<QSslConfiguration> tls)
{
    return [&session, tls](TaskContext context, QString url, QString target,
               std::function<void(qint64)> written) -> QCoro::Task<void> {
        const QUrl source(url, QUrl::StrictMode);
        if (!source.isValid() || source.scheme() != u"https"_s)
            throw RussianAudioPackError(Kind::downloadFailed);
        const int fd
            = ::open(QFile::encodeName(target).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0)
            throw Error(u"Could not create %1: %2"_s.arg(target, QString::fromLocal8Bit(std::strerror(errno))));
        QFile file;
        if (!file.open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle)) {
            ::close(fd);
            throw Error(u"Could not write %1"_s.arg(target));
        }
        QNetworkRequest request(source);
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
        if (tls)
            request.setSslConfiguration(*tls);
        std::unique_ptr<QNetworkReply, void (*)(QNetworkReply *)> reply(
            session.get(request), [](QNetworkReply *r) { r->deleteLater(); });
        // The network thread stops reading once this much waits for the disk: unbounded, a
        // slow disk let the body pile up in memory.
        reply->setReadBufferSize(downloadBufferBytes);
        qint64 total = 0;
        // One buffer for every piece: a fresh one each time cost more than the write.
        QByteArray chunk(downloadChunkBytes, Qt::Uninitialized);
        while (co_await async::awaitReadable(context, reply.get(), downloadBatchBytes)) {
            if (reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() != 200)
                break;
            for (qint64 got; (got = reply->read(chunk.data(), chunk.size())) > 0;) {
                if (file.write(chunk.constData(), got) != got)
                    throw Error(u"Could not write %1: %2"_s.arg(target, file.errorString()));
                total += got;
            }
            if (written)
                written(total);
        }
        context.checkCancellation();
        const QVariant declared = reply->header(QNetworkRequest::ContentLengthHeader);
        if (reply->error() != QNetworkReply::NoError
            || reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() != 200
            || reply->url().scheme() != u"https"_s || (declared.isValid() && declared.toLongLong() != total)
            || !file.flush())
            throw RussianAudioPackError(Kind::downloadFailed);
    };
}

} // namespace RussianAudioModelStore

} // namespace velmora
