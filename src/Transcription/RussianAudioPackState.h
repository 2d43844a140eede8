#pragma once

#include "Platform/Async/TaskContext.h"
#include "Platform/Async/TaskScope.h"
#include "Transcription/RussianAudioModelPack.h"

#include <QObject>

#include <functional>
#include <memory>
#include <optional>

namespace velmora {

class Executor;
class SerialExecutor;

// The app's one owner of the Russian speech pack, on the main thread: whether it is ready, its
// installation (one at a time, with progress), the verification the engines ask for before they
// load a model, and the automatic download once per launch. File and network work runs on the
// pack's own thread.
class RussianAudioModelPack final : public QObject
{
    Q_OBJECT

public:
    struct State
    {
        enum class Kind { missing, downloading, ready, failed };
        Kind kind = Kind::missing;
        double progress = 0; // while downloading, never decreasing within a run
        QString message; // when failed: what the user reads
        bool operator==(const State &) const = default;
    };
    // Blocking full verification, run on the pack's thread.
    using VerifyFiles
        = std::function<void(const TaskContext &, const QString &root, const RussianAudioModelManifest &)>;
    // Free bytes on the volume that holds a path; none when unknown.
    using FreeSpace = std::function<std::optional<qint64>(const QString &path)>;

    struct Options
    {
        QString root; // empty: the fixed pack root
        std::optional<RussianAudioModelManifest> manifest; // none: the shipped catalogue
        QList<RussianAudioNotice> notices;
        RussianAudioModelStore::Download download; // empty: https from the pack's thread
        std::optional<QSslConfiguration> tls;
        VerifyFiles verifyFiles; // empty: the store's verification
        FreeSpace freeSpace; // empty: the file system's answer
    };

    explicit RussianAudioModelPack(Options options, QObject *parent = nullptr);
    ~RussianAudioModelPack() override;

    static RussianAudioModelPack &shared();
    static std::optional<qint64> freeDiskBytes(const QString &path);

    const State &state() const { return m_state; }
    const QString &root() const { return m_root; }
    // Installs (again); joins an installation that runs. Throws its error.
    QCoro::Task<void> download(TaskContext context);
    // Full verification; joins an installation or a verification that runs, and does not hash a
    // pack again whose marker, sizes and modification times are those of its last success.
    QCoro::Task<void> verifyInstalled(TaskContext context);
    // Starts the download at most once per launch: not while recording, not when both features
    // are off, not when downloading or ready, not without 3 GB to spare beyond the pack. Never throws.
    QCoro::Task<void> autoDownloadIfNeeded(
        TaskContext context, bool isRecording, bool russianEnabled, bool speakersEnabled);
    bool triedAutoDownloadThisLaunch() const { return m_triedAutoDownload; }

Q_SIGNALS:
    void stateChanged();

private:
    struct Resolved
    {
    };
    // `options` with the shipped catalogue and its notices filled in when it names no manifest.
    RussianAudioModelPack(Options options, QObject *parent, Resolved);

    void setState(State state);
    void updateProgress(double fraction, quint64 revision);
    QCoro::Task<void> runVerification(TaskContext context);
    std::optional<QByteArray> fingerprint() const;

    const QString m_root;
    std::optional<RussianAudioModelManifest> m_manifest;
    const QList<RussianAudioNotice> m_notices;
    const RussianAudioModelStore::Download m_download;
    const std::optional<QSslConfiguration> m_tls;
    const VerifyFiles m_verifyFiles;
    const FreeSpace m_freeSpace;
    State m_state;
    quint64 m_stateRevision = 0;
    bool m_triedAutoDownload = false;
    Executor &m_home;
    const std::shared_ptr<RussianAudioModelPack *> m_alive;
    std::unique_ptr<SerialExecutor> m_worker;
    std::optional<TaskHandle<void>> m_activeDownload;
    std::optional<TaskHandle<void>> m_activeVerification;
    std::optional<QByteArray> m_verifiedFingerprint;
    TaskScope m_scope; // last: its tasks unwind before any other member goes
};

} // namespace velmora
