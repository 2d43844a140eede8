#include "Transcription/RussianAudioPackState.h"

#include "Platform/Async/Executor.h"
#include "Platform/Async/Task.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QStorageInfo>

#include <cmath>
#include <sys/stat.h>

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

constexpr qint64 spareBytes = 3'000'000'000;

// The shipped catalogue with its notices; none when either is missing or broken.
RussianAudioModelPack::Options withShippedCatalogue(RussianAudioModelPack::Options options)
{
    if (options.manifest)
        return options;
    try {
        options.manifest = RussianAudioModelManifest::bundled();
        options.notices = RussianAudioModelStore::bundledNotices();
    } catch (const Error &) {
        options.manifest.reset();
    }
    return options;
}

QString failureText(const std::exception_ptr &error)
{
    return userErrorDescription(
        error, RussianAudioPackError(RussianAudioPackError::Kind::downloadFailed).userMessage());
}

} // namespace

RussianAudioModelPack::RussianAudioModelPack(Options options, QObject *parent)
    : RussianAudioModelPack(withShippedCatalogue(std::move(options)), parent, Resolved {})
{ }

RussianAudioModelPack::RussianAudioModelPack(Options options, QObject *parent, Resolved)
    : QObject(parent)
    , m_root(options.root.isEmpty() ? RussianAudioModelStore::defaultRoot() : std::move(options.root))
    , m_manifest(std::move(options.manifest))
    , m_notices(std::move(options.notices))
    , m_download(std::move(options.download))
    , m_tls(std::move(options.tls))
    , m_verifyFiles(options.verifyFiles ? std::move(options.verifyFiles)
                                        : VerifyFiles([this](const TaskContext &context, const QString &root,
                                                          const RussianAudioModelManifest &manifest) {
                                              RussianAudioModelStore::verify(context, root, manifest, m_notices);
                                          }))
    , m_freeSpace(options.freeSpace ? std::move(options.freeSpace) : FreeSpace(freeDiskBytes))
    , m_home(currentExecutor())
    , m_alive(std::make_shared<RussianAudioModelPack *>(this))
    , m_worker(std::make_unique<SerialExecutor>(u"russian-pack"_s))
{
    if (!m_manifest)
        m_state = { State::Kind::failed, 0,
            RussianAudioPackError(RussianAudioPackError::Kind::invalidManifest).userMessage() };
    else if (RussianAudioModelStore::readyOnDisk(m_root, *m_manifest, m_notices))
        m_state = { State::Kind::ready, 0, {} };
}

RussianAudioModelPack::~RussianAudioModelPack()
{
    *m_alive = nullptr;
    m_scope.close();
}

RussianAudioModelPack &RussianAudioModelPack::shared()
{
    static RussianAudioModelPack *pack = new RussianAudioModelPack(Options {});
    return *pack;
}

std::optional<qint64> RussianAudioModelPack::freeDiskBytes(const QString &path)
{
    QString existing = QFileInfo(path).absoluteFilePath();
    while (!QFileInfo::exists(existing)) {
        const QString parent = QFileInfo(existing).path();
        if (parent == existing)
            return std::nullopt;
        existing = parent;
    }
    const QStorageInfo volume(existing);
    if (!volume.isValid() || volume.bytesAvailable() < 0)
        return std::nullopt;
    return volume.bytesAvailable();
}

void RussianAudioModelPack::setState(State state)
{
    if (state == m_state)
        return;
    m_state = std::move(state);
    Q_EMIT stateChanged();
}

void RussianAudioModelPack::updateProgress(double fraction, quint64 revision)
{
    if (revision != m_stateRevision || m_state.kind != State::Kind::downloading)
        return;
    const double clamped = std::isnan(fraction) ? 0.0 : std::clamp(fraction, 0.0, 1.0);
    if (clamped > m_state.progress)
        setState({ State::Kind::downloading, clamped, {} });
}

QCoro::Task<void> RussianAudioModelPack::download(TaskContext context)
{
    if (m_activeDownload) {
        co_await TaskHandle<void>(*m_activeDownload).value();
        co_return;
    }
    if (!m_manifest)
        throw RussianAudioPackError(RussianAudioPackError::Kind::invalidManifest);
    const quint64 revision = ++m_stateRevision;
    setState({ State::Kind::downloading, 0, {} });
    m_verifiedFingerprint.reset();
    // From the pack's thread to the pack's home thread, where `alive` is read and cleared.
    const RussianAudioModelStore::Progress progress = [home = &m_home, alive = m_alive, revision](double fraction) {
        home->post([alive, fraction, revision] {
            if (*alive)
                (*alive)->updateProgress(fraction, revision);
        });
    };
    const QString root = m_root;
    const RussianAudioModelManifest manifest = *m_manifest;
    const QList<RussianAudioNotice> notices = m_notices;
    const RussianAudioModelStore::Download given = m_download;
    const std::optional<QSslConfiguration> tls = m_tls;
    // Not the caller's cancellation: an installation, once started, runs to its end.
    TaskHandle<void> install = m_scope.spawn([root, manifest, notices, given, tls, progress, worker = m_worker.get()](
                                                 TaskContext inner) -> QCoro::Task<void> {
        co_await async::runOn(*worker, inner, [=](TaskContext job) -> QCoro::Task<void> {
            QNetworkAccessManager session;
            const RussianAudioModelStore::Download fetch
                = given ? given : RussianAudioModelStore::httpsDownload(session, tls);
            co_await RussianAudioModelStore::install(job, root, manifest, notices, fetch, progress);
        });
    });
    m_activeDownload = install;
    // A pack destroyed while its installation runs ends it; this frame then resumes without it.
    const std::shared_ptr<RussianAudioModelPack *> alive = m_alive;
    std::exception_ptr failure;
    try {
        co_await install.value();
    } catch (const CancellationError &) {
        if (*alive)
            m_activeDownload.reset();
        throw;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!*alive) {
        if (failure)
            std::rethrow_exception(failure);
        throw CancellationError();
    }
    m_activeDownload.reset();
    if (failure) {
        setState({ State::Kind::failed, 0, failureText(failure) });
        std::rethrow_exception(failure);
    }
    setState({ State::Kind::ready, 0, {} });
    (void)context;
}

std::optional<QByteArray> RussianAudioModelPack::fingerprint() const
{
    if (!m_manifest)
        return std::nullopt;
    QCryptographicHash hash(QCryptographicHash::Sha256);
    QStringList paths { u".installed.json"_s };
    for (const RussianAudioModelFile &file : m_manifest->files)
        paths.append(file.relativePath);
    try {
        QFile marker(RussianAudioModelStore::destination(m_root, u".installed.json"_s));
        if (!marker.open(QIODevice::ReadOnly))
            return std::nullopt;
        hash.addData(marker.read(1025));
        for (const QString &path : paths) {
            struct stat status
            {
            };
            if (::lstat(QFile::encodeName(RussianAudioModelStore::destination(m_root, path)).constData(), &status) != 0)
                return std::nullopt;
            const qint64 fields[] = { qint64(status.st_size), qint64(status.st_mtim.tv_sec),
                qint64(status.st_mtim.tv_nsec), qint64(status.st_ino) };
            hash.addData(QByteArrayView(reinterpret_cast<const char *>(fields), sizeof(fields)));
        }
    } catch (const Error &) {
        return std::nullopt;
    }
    return hash.result();
}

QCoro::Task<void> RussianAudioModelPack::runVerification(TaskContext context)
{
    const QString root = m_root;
    const RussianAudioModelManifest manifest = *m_manifest;
    const VerifyFiles verifyFiles = m_verifyFiles;
    co_await async::runOn(*m_worker, context, [root, manifest, verifyFiles](TaskContext job) -> QCoro::Task<void> {
        verifyFiles(job, root, manifest);
        co_return;
    });
}

QCoro::Task<void> RussianAudioModelPack::verifyInstalled(TaskContext context)
{
    if (m_activeDownload) {
        co_await TaskHandle<void>(*m_activeDownload).value();
        co_return;
    }
    if (!m_manifest)
        throw RussianAudioPackError(RussianAudioPackError::Kind::invalidManifest);
    // A verification under way is joined rather than hashing the pack a second time.
    if (m_activeVerification) {
        co_await TaskHandle<void>(*m_activeVerification).value();
        co_return;
    }
    const std::optional<QByteArray> before = fingerprint();
    if (before && before == m_verifiedFingerprint && m_state.kind == State::Kind::ready)
        co_return;
    const quint64 revision = ++m_stateRevision;
    TaskHandle<void> verification
        = m_scope.spawn([this](TaskContext inner) -> QCoro::Task<void> { co_await runVerification(inner); });
    m_activeVerification = verification;
    std::exception_ptr failure;
    try {
        co_await verification.value();
    } catch (const CancellationError &) {
        m_activeVerification.reset();
        throw;
    } catch (...) {
        failure = std::current_exception();
    }
    m_activeVerification.reset();
    if (revision == m_stateRevision) {
        if (failure) {
            m_verifiedFingerprint.reset();
            setState({ State::Kind::failed, 0, failureText(failure) });
        } else {
            // Remembered only when nothing changed on disk while it ran.
            if (before && before == fingerprint())
                m_verifiedFingerprint = before;
            setState({ State::Kind::ready, 0, {} });
        }
    }
    if (failure)
        std::rethrow_exception(failure);
    context.checkCancellation();
}

QCoro::Task<void> RussianAudioModelPack::autoDownloadIfNeeded(
    TaskContext context, bool isRecording, bool russianEnabled, bool speakersEnabled)
{
    qint64 required = 0;
    if (m_manifest)
        for (const RussianAudioModelFile &file : m_manifest->files)
            required += file.bytes;
    const std::optional<qint64> free = m_freeSpace(RussianAudioModelStore::defaultRoot());
    if (isRecording || (!russianEnabled && !speakersEnabled) || m_triedAutoDownload
        || m_state.kind == State::Kind::downloading || m_state.kind == State::Kind::ready
        || (free && *free < required + spareBytes))
        co_return;
    m_triedAutoDownload = true;
    try {
        co_await download(context);
    } catch (const Error &) {
        // Shown in the state; nobody asked.
    }
}

} // namespace velmora
