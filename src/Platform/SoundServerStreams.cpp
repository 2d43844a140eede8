#include "SoundServerStreams.h"

#include "Async/Executor.h"
#include "Async/Task.h"
#include "Async/TaskContext.h"

#include <QElapsedTimer>

#include <pulse/context.h>
#include <pulse/introspect.h>
#include <pulse/mainloop.h>
#include <pulse/proplist.h>

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

struct Query
{
    QList<SoundServerStream> streams;
    int listsDone = 0;
    bool failed = false;
};

std::optional<qint64> pidProperty(const pa_proplist *properties, const char *key)
{
    const char *value = pa_proplist_gets(properties, key);
    if (!value)
        return std::nullopt;
    bool ok = false;
    const qint64 pid = QByteArray(value).toLongLong(&ok);
    return ok && pid > 0 ? std::optional<qint64>(pid) : std::nullopt;
}

SoundServerStream streamFrom(SoundServerStream::Direction direction, const pa_proplist *properties, int corked)
{
    SoundServerStream stream;
    stream.direction = direction;
    stream.corked = corked != 0;
    // The socket's credentials beat what a client says of itself; inside a sandbox the announced
    // id is the sandbox's own.
    stream.processID = pidProperty(properties, "pipewire.sec.pid");
    if (!stream.processID)
        stream.processID = pidProperty(properties, PA_PROP_APPLICATION_PROCESS_ID);
    if (const char *binary = pa_proplist_gets(properties, PA_PROP_APPLICATION_PROCESS_BINARY))
        stream.processBinary = QString::fromUtf8(binary);
    if (const char *appID = pa_proplist_gets(properties, "pipewire.access.portal.app_id"); appID && *appID)
        stream.flatpakID = QString::fromUtf8(appID);
    return stream;
}

void onSinkInput(pa_context *, const pa_sink_input_info *info, int eol, void *userdata)
{
    auto *query = static_cast<Query *>(userdata);
    if (eol < 0)
        query->failed = true;
    if (eol != 0) {
        ++query->listsDone;
        return;
    }
    query->streams << streamFrom(SoundServerStream::playback, info->proplist, info->corked);
}

void onSourceOutput(pa_context *, const pa_source_output_info *info, int eol, void *userdata)
{
    auto *query = static_cast<Query *>(userdata);
    if (eol < 0)
        query->failed = true;
    if (eol != 0) {
        ++query->listsDone;
        return;
    }
    query->streams << streamFrom(SoundServerStream::recording, info->proplist, info->corked);
}

// One connection, both lists, within `timeout`; blocking, so only on the reader's own thread.
std::optional<QList<SoundServerStream>> readStreams(std::chrono::milliseconds timeout)
{
    pa_mainloop *loop = pa_mainloop_new();
    if (!loop)
        return std::nullopt;
    pa_context *context = pa_context_new(pa_mainloop_get_api(loop), "Brindove call detection");
    std::optional<QList<SoundServerStream>> result;
    Query query;
    QElapsedTimer elapsed;
    elapsed.start();
    // Runs the loop until `done` holds; false on failure or when the time is up.
    auto iterateUntil = [&](auto done) {
        while (!done()) {
            const qint64 left = timeout.count() - elapsed.elapsed();
            if (left <= 0)
                return false;
            if (pa_mainloop_prepare(loop, int(left * 1000)) < 0 || pa_mainloop_poll(loop) < 0
                || pa_mainloop_dispatch(loop) < 0)
                return false;
        }
        return true;
    };
    if (context && pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0) {
        bool failed = false;
        const bool ready = iterateUntil([&] {
            const pa_context_state_t state = pa_context_get_state(context);
            failed = !PA_CONTEXT_IS_GOOD(state);
            return failed || state == PA_CONTEXT_READY;
        });
        if (ready && !failed) {
            pa_operation *sinks = pa_context_get_sink_input_info_list(context, onSinkInput, &query);
            pa_operation *sources = pa_context_get_source_output_info_list(context, onSourceOutput, &query);
            const bool complete = sinks && sources && iterateUntil([&] {
                return query.listsDone == 2 || !PA_CONTEXT_IS_GOOD(pa_context_get_state(context));
            });
            if (complete && query.listsDone == 2 && !query.failed)
                result = query.streams;
            for (pa_operation *operation : { sinks, sources }) {
                if (operation) {
                    pa_operation_cancel(operation);
                    pa_operation_unref(operation);
                }
            }
        }
        pa_context_disconnect(context);
    }
    if (context)
        pa_context_unref(context);
    pa_mainloop_free(loop);
    return result;
}

} // namespace

SoundServerStreamReader::~SoundServerStreamReader() = default;

PulseAudioStreamReader::PulseAudioStreamReader(std::chrono::milliseconds timeout)
    : m_timeout(timeout)
    , m_executor(std::make_unique<SerialExecutor>(u"sound-server-streams"_s))
{ }

PulseAudioStreamReader::~PulseAudioStreamReader() = default;

std::shared_ptr<PulseAudioStreamReader> PulseAudioStreamReader::shared()
{
    // Kept for the whole run: its thread must not be torn down by static destruction.
    static const auto reader
        = std::shared_ptr<PulseAudioStreamReader>(new PulseAudioStreamReader(), [](PulseAudioStreamReader *) {});
    return reader;
}

QCoro::Task<std::optional<QList<SoundServerStream>>> PulseAudioStreamReader::streams(TaskContext context)
{
    const std::chrono::milliseconds timeout = m_timeout;
    co_return co_await async::runOn(
        *m_executor, context, [timeout](TaskContext) -> QCoro::Task<std::optional<QList<SoundServerStream>>> {
            co_return readStreams(timeout);
        });
}

} // namespace velmora
