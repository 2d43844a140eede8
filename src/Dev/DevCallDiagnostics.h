#pragma once

#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include <sys/types.h>

namespace velmora {

// The per-call diagnostics log that capture, routing, the assistant and the watches append
// events to: one owner-only JSON-lines file per call in "dev-call-diagnostics" under a secure
// run's artifact root. It writes only in a developer build started with
// BRINDOVE_DEV_CALL_LOGS and a valid run; otherwise every call is accepted and does nothing, so
// callers never ask. Every event name and field value is redacted and bounded first. A sink built
// with a recorder also hands every event, unsanitized, to it (tests observe callers that way).
class DevCallDiagnostics final
{
public:
    using Recorder = std::function<void(const QString &event, const QVariantMap &fields)>;

    struct Limits
    {
        qint64 maximumStringBytes = 65536;
        qint64 maximumEventBytes = 262144;
        qint64 maximumFileBytes = 4194304;
        qint64 maximumFiles = 8;
        qint64 maximumCollectionItems = 80;
    };

    struct Configuration
    {
        bool isDevBuild = false;
        std::optional<QString> enabledValue;
        std::optional<QString> nonce;
        std::optional<QString> artifactRoot;
        uid_t currentUserID = 0;

        // The build flag, the process environment and the real user id.
        static Configuration process();
    };

    struct Snapshot
    {
        bool enabled = false;
        std::optional<QString> callID;
        std::optional<QString> sessionID;
        std::optional<QString> relativePath;
        qint64 eventCount = 0;
        qint64 droppedEventCount = 0;
        qint64 bytesWritten = 0;
    };

    // A log that never writes a file.
    explicit DevCallDiagnostics(Recorder recorder = {});
    // Decides once, here, whether the log writes.
    DevCallDiagnostics(const Configuration &configuration, const Limits &limits, Recorder recorder = {});
    ~DevCallDiagnostics();
    DevCallDiagnostics(const DevCallDiagnostics &) = delete;
    DevCallDiagnostics &operator=(const DevCallDiagnostics &) = delete;

    // The process's log, from Configuration::process().
    static std::shared_ptr<DevCallDiagnostics> shared();

    // Held around appendLocked.
    std::mutex lock;
    // Call with `lock` held.
    void appendLocked(const QString &event, const QVariantMap &fields);
    // Takes `lock` and appends one event to the active call.
    void record(const QString &event, const QVariantMap &fields);
    // Starts a new call file (marking a still active call "call_replaced") whose first line is
    // "call_started" with `fields`; the new call's id, or nothing when the log does not write.
    std::optional<QString> beginCall(const QString &sessionID, const QVariantMap &fields);
    // Writes "call_ended" with `fields` and closes the active call; the snapshot keeps its counts.
    void endCall(const QVariantMap &fields);
    Snapshot snapshot();

    // A JSON-ready copy of a field value: secret-named fields and anything deeper than eight
    // levels replaced by markers, strings redacted and cut, collections bounded.
    QVariant sanitize(const QVariant &value, qint64 depth, const std::optional<QString> &key) const;
    // Masks bearer tokens, credential assignments, provider tokens, JSON web tokens and private
    // key blocks; then, when the UTF-8 form is longer than `maximumBytes`, cuts it (an incomplete
    // last character becomes U+FFFD) and appends a line feed and "[TRUNCATED]".
    static QString sanitizeString(const QString &value, qsizetype maximumBytes);
    // Whether a field's name denotes a credential.
    static bool isSecretKey(const QString &name);

private:
    struct FileLog;

    Recorder m_recorder;
    Limits m_limits;
    std::unique_ptr<FileLog> m_file;
};

} // namespace velmora
