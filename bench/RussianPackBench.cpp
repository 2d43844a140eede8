// The Russian pack's hot spots: a 10 ms far-side block appended while the diarizer's drain holds
// the buffer (lock hold against a bare copy of the block), the cheap readiness check, and a full
// verification of 0.5 GB against one bare SHA-256 pass over the same file, then its repeat
// through the pack's owner, which remembers a success.
#include "Transcription/RussianAudioBuffer.h"
#include "Transcription/RussianAudioModelPack.h"
#include "Transcription/RussianAudioPackState.h"

#include "Platform/Async.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

using namespace velmora;
using namespace Qt::StringLiterals;

namespace {

constexpr qint64 kPackBytes = 512LL * 1'048'576;

struct Pack
{
    QTemporaryDir dir { QDir::currentPath() + u"/russian-pack-bench-XXXXXX"_s };
    QString root = dir.filePath(u"pack"_s);
    RussianAudioModelManifest manifest;

    Pack()
    {
        QDir().mkpath(root + u"/gigaam"_s);
        QFile file(root + u"/gigaam/model.gguf"_s);
        file.open(QIODevice::WriteOnly);
        QCryptographicHash hash(QCryptographicHash::Sha256);
        QByteArray chunk(1'048'576, '\0');
        for (qint64 i = 0; i < kPackBytes / chunk.size(); ++i) {
            std::memset(chunk.data(), int(i & 0xff), size_t(chunk.size()));
            file.write(chunk);
            hash.addData(chunk);
        }
        file.close();
        manifest = RussianAudioModelManifest::make(
            { { u"gigaam/model.gguf"_s,
                u"https://models.example.test/acme/repo/resolve/"_s + QString(40, u'a') + u"/model.gguf"_s, kPackBytes,
                QString::fromLatin1(hash.result().toHex()) } },
            u"models.example.test"_s);
        QFile marker(root + u"/.installed.json"_s);
        marker.open(QIODevice::WriteOnly);
        marker.write(RussianAudioModelStore::markerJSON(manifest));
    }
};

Pack &pack()
{
    static Pack shared;
    return shared;
}

// Lock hold of one 10 ms append while another thread drains as the pump does.
void BM_AppendDuringDrain(benchmark::State &state)
{
    RussianAudioBuffer buffer;
    std::atomic<bool> running = true;
    std::thread pump([&] {
        RussianAudioBuffer::Batch batch = RussianAudioBuffer::makeBatch();
        while (running.load(std::memory_order_relaxed))
            buffer.drain(batch);
    });
    const std::vector<qint16> block(160, 1);
    qint64 start = 0;
    // Each append timed on its own: the goal is on the slowest of them, not the mean.
    std::vector<std::int64_t> held;
    held.reserve(size_t(state.max_iterations));
    for (auto _ : state) {
        const auto before = std::chrono::steady_clock::now();
        buffer.append(block, start);
        held.push_back(
            std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - before).count());
        start += 160;
    }
    running = false;
    pump.join();
    if (!held.empty()) {
        std::sort(held.begin(), held.end());
        state.counters["p99_us"] = double(held[held.size() * 99 / 100]) / 1000.0;
        state.counters["max_us"] = double(held.back()) / 1000.0;
    }
}
BENCHMARK(BM_AppendDuringDrain)->Iterations(200'000);

void BM_BareBlockCopy(benchmark::State &state)
{
    std::vector<qint16> target;
    target.reserve(RussianAudioBuffer::maximumSamples);
    const std::vector<qint16> block(160, 1);
    for (auto _ : state) {
        if (target.size() + block.size() > target.capacity())
            target.clear();
        target.insert(target.end(), block.begin(), block.end());
        benchmark::DoNotOptimize(target.data());
    }
}
BENCHMARK(BM_BareBlockCopy)->Iterations(200'000);

void BM_ReadyOnDisk(benchmark::State &state)
{
    Pack &p = pack();
    for (auto _ : state)
        benchmark::DoNotOptimize(RussianAudioModelStore::readyOnDisk(p.root, p.manifest));
}
BENCHMARK(BM_ReadyOnDisk)->Unit(benchmark::kMillisecond);

void BM_Verify512MiB(benchmark::State &state)
{
    Pack &p = pack();
    for (auto _ : state)
        RussianAudioModelStore::verify(TaskContext(), p.root, p.manifest);
    state.SetBytesProcessed(state.iterations() * kPackBytes);
}
BENCHMARK(BM_Verify512MiB)->Unit(benchmark::kMillisecond)->Iterations(3);

// What a bare sha256sum does: one read loop, one hash.
void BM_BareSha256_512MiB(benchmark::State &state)
{
    Pack &p = pack();
    for (auto _ : state) {
        QFile file(p.root + u"/gigaam/model.gguf"_s);
        file.open(QIODevice::ReadOnly);
        QCryptographicHash hash(QCryptographicHash::Sha256);
        hash.addData(&file);
        benchmark::DoNotOptimize(hash.result());
    }
    state.SetBytesProcessed(state.iterations() * kPackBytes);
}
BENCHMARK(BM_BareSha256_512MiB)->Unit(benchmark::kMillisecond)->Iterations(3);

// A second verification at the next call start: the owner remembers the first.
void BM_RepeatVerification(benchmark::State &state)
{
    Pack &p = pack();
    RussianAudioModelPack::Options options;
    options.root = p.root;
    options.manifest = p.manifest;
    RussianAudioModelPack owner(options);
    const auto run = [&] {
        bool done = false;
        async::spawn(TaskContext(), [&](TaskContext context) -> QCoro::Task<void> {
            co_await owner.verifyInstalled(context);
            done = true;
        });
        while (!done)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
    };
    run();
    for (auto _ : state)
        run();
}
BENCHMARK(BM_RepeatVerification)->Unit(benchmark::kMillisecond)->Iterations(20);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    initializeMainExecutor();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
