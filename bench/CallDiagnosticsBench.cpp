// The per-call diagnostics log, each against a bare baseline in the same run. An inert log (a
// build or run without call logs) against a mutex lock and unlock: goal at most 2x. An authorized
// event against a bare open, write, fsync and close of its line: goal at most 1.3x. Redacting and
// bounding a 64 KiB string: goal under 2 ms. The disk's flush time drifts with the machine's load:
// compare the two writers with --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true
// so that both see the same drift.
#include "Dev/DevCallDiagnostics.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <mutex>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace velmora;
using namespace Qt::StringLiterals;

namespace {

const QVariantMap eventFields { { u"engine"_s, u"local"_s }, { u"chunk"_s, 12 }, { u"seconds"_s, 5.5 },
    { u"route"_s, u"assistant/answer"_s } };

void InertLogCall(benchmark::State &state)
{
    DevCallDiagnostics log(DevCallDiagnostics::Configuration {}, DevCallDiagnostics::Limits {});
    for (auto _ : state)
        log.record(u"assistant_request"_s, eventFields);
}
BENCHMARK(InertLogCall);

void BareMutex(benchmark::State &state)
{
    std::mutex mutex;
    for (auto _ : state) {
        mutex.lock();
        benchmark::ClobberMemory();
        mutex.unlock();
    }
}
BENCHMARK(BareMutex);

struct PrivateRoot
{
    QTemporaryDir dir;
    QString root = dir.path() + u"/root"_s;
    PrivateRoot()
    {
        QDir().mkdir(root);
        ::chmod(QFile::encodeName(root).constData(), 0700);
    }
};

void AuthorizedEvent(benchmark::State &state)
{
    PrivateRoot root;
    DevCallDiagnostics log({ .isDevBuild = true,
                               .enabledValue = u"1"_s,
                               .nonce = u"00112233445566778899aabbccddeeff"_s,
                               .artifactRoot = root.root,
                               .currentUserID = ::getuid() },
        DevCallDiagnostics::Limits { .maximumFileBytes = qint64(1) << 40 });
    if (!log.beginCall(u"S"_s, {}))
        state.SkipWithError("the log did not start");
    for (auto _ : state)
        log.record(u"assistant_request"_s, eventFields);
    state.counters["dropped"] = double(log.snapshot().droppedEventCount);
}
BENCHMARK(AuthorizedEvent)->UseRealTime();

void BareLineWrite(benchmark::State &state)
{
    // The same folder depth, file name length, flags and line as the log's.
    PrivateRoot root;
    const QString folder = root.root + u"/dev-call-diagnostics"_s;
    QDir().mkdir(folder);
    const QByteArray path = QFile::encodeName(folder + u"/call-0f8fad5b-d9cb-469f-a165-70867728950e.jsonl"_s);
    const QByteArray line
        = R"({"callID":"0f8fad5b-d9cb-469f-a165-70867728950e","event":"assistant_request","fields":)"
          R"({"chunk":12,"engine":"local","route":"assistant\/answer","seconds":5.5},"schemaVersion":1,)"
          R"("sequence":2,"sessionID":"S","timestamp":1766900000.123456})"
          "\n";
    ::close(::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    for (auto _ : state) {
        const int fd = ::open(path.constData(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC);
        benchmark::DoNotOptimize(::write(fd, line.constData(), size_t(line.size())));
        ::fsync(fd);
        ::close(fd);
    }
}
BENCHMARK(BareLineWrite)->UseRealTime();

void Sanitize64KiB(benchmark::State &state)
{
    QString text;
    const QString sentence = u"The Falcon rollout moves to March; token=abc123def ok, see https://example.com/a/b. "_s;
    while (text.size() < 65536)
        text += sentence;
    text.truncate(65536);
    for (auto _ : state)
        benchmark::DoNotOptimize(DevCallDiagnostics::sanitizeString(text, 65536));
}
BENCHMARK(Sanitize64KiB)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
