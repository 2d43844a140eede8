#include "Permissions.h"

#include "Platform/Audio/PulseConnection.h"
#include "Platform/Audio/PulseRecordStream.h"
#include "Platform/Audio/SoundServerState.h"

using namespace Qt::StringLiterals;

namespace velmora::Permissions {

namespace {

// The sound server's devices, or none when it cannot be reached.
QCoro::Task<std::optional<SoundServerState>> soundServerState(TaskContext context)
{
    try {
        const auto connection = co_await PulseConnection::shared(context);
        co_return connection->state();
    } catch (const SoundServerError &) {
        co_return std::nullopt;
    }
}

} // namespace

QCoro::Task<Permission> requestMicrophone(TaskContext context)
{
    std::shared_ptr<PulseConnection> connection;
    try {
        connection = co_await PulseConnection::shared(context);
    } catch (const SoundServerError &) {
        co_return Permission::undetermined;
    }
    if (!connection->state().defaultSource())
        co_return Permission::denied;
    // Only opening the source tells whether this app may record from it (a sandbox portal or the
    // server's access rules may refuse it); the stream is closed again at once.
    PulseRecordStream::Options options;
    options.name = u"Brindove microphone check"_s;
    options.ringSeconds = 0.1;
    PulseRecordStream probe(connection, options);
    try {
        co_await probe.start(context);
    } catch (const SoundServerError &) {
        co_return Permission::denied;
    }
    probe.stop();
    co_return Permission::granted;
}

QCoro::Task<bool> screenRecordingAuthorized(TaskContext context)
{
    const std::optional<SoundServerState> state = co_await soundServerState(context);
    if (!state)
        co_return false;
    const SoundServerSink *sink = state->defaultSink();
    co_return sink && !sink->monitorSourceName.isEmpty();
}

} // namespace velmora::Permissions
