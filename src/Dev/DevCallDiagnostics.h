#pragma once

#include <QString>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <mutex>

namespace velmora {

// The per-call diagnostics sink that capture, routing, the assistant and the watches append
// events to. The app's shared sink is inert: this build writes no call diagnostics. A sink built
// with a recorder hands every event to it (the developer tools and tests use that).
class DevCallDiagnostics final
{
public:
    using Recorder = std::function<void(const QString &event, const QVariantMap &fields)>;

    explicit DevCallDiagnostics(Recorder recorder = {});
    static std::shared_ptr<DevCallDiagnostics> shared();

    // Held around appendLocked.
    std::mutex lock;
    // Call with `lock` held.
    void appendLocked(const QString &event, const QVariantMap &fields);
    // Takes `lock` and appends one event.
    void record(const QString &event, const QVariantMap &fields);
    // Opens the log of one call with its start fields: the event "call_started" with the fields
    // and "sessionID". Takes the lock itself.
    void begin(const QString &sessionID, const QVariantMap &fields);
    // Takes `lock`: writes "call_ended" with `fields` and closes the call's log.
    void endCall(const QVariantMap &fields);

    // Masks bearer tokens, credential assignments, vendor API tokens, JSON web tokens and private
    // key blocks; then, when the UTF-8 form is longer than `maximumBytes`, cuts it and appends a
    // line feed and "[TRUNCATED]" (12 bytes, counted in the limit). Pure, whether or not a
    // recorder is set.
    static QString sanitizeString(const QString &value, qsizetype maximumBytes);

private:
    Recorder m_recorder;
};

} // namespace velmora
