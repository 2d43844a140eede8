// The conversion of the published Parakeet weights as the app runs it: the toolkit fetches the
// hub's files (resuming what an earlier run kept) into a scratch folder and converts them into
// the runtime's folder, once.
//
// "conversion": the conversion alone, its peak resident memory ("peak_rss_MiB", the process's
// high-water mark reset as it starts) and the most disk the toolkit's folder took meanwhile
// ("peak_disk_MiB": the verified download, the staging folder and the result), beside the
// download ("source_MiB"), the result ("result_MiB") and the largest tensor of the source
// ("largest_tensor_MiB"). Goal: a peak resident memory near the largest tensor plus the
// runtime's own, never near the source.
//
// --root DIR runs it in that folder (its converted folder is removed first; the toolkit removes
// the download once converted, so each run fetches it again); by default a temporary folder
// beside the tests' model cache, removed at the end. The hub is the toolkit's default.
#include "Platform/ModelDownloadStatus.h"
#include "Platform/Parakeet/LocalParakeetToolkit.h"
#include "Platform/Speech/SafetensorsFile.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

using namespace Qt::StringLiterals;
using namespace velmora;

namespace {

QString rootOption;

constexpr double mebibyte = 1024.0 * 1024.0;

// The bytes allocated on disk under `folder`, links not followed.
qint64 diskBytes(const QString &folder)
{
    qint64 total = 0;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        struct stat info
        {
        };
        if (::lstat(QFile::encodeName(it.next()).constData(), &info) == 0)
            total += qint64(info.st_blocks) * 512;
    }
    return total;
}

// A line of /proc/self/status in kB.
qint64 statusKilobytes(const char *key)
{
    QFile status(u"/proc/self/status"_s);
    if (!status.open(QIODevice::ReadOnly | QIODevice::Text))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith(key))
            return line.mid(qsizetype(qstrlen(key))).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

void conversion(benchmark::State &state)
{
    QTemporaryDir scratch(QDir::homePath() + u"/.cache/velmora/parakeet-conversion-XXXXXX"_s);
    const QString root = rootOption.isEmpty() ? scratch.path() : rootOption;
    for (auto _ : state) {
        QDir(LocalParakeetToolkit::modelFolder(root)).removeRecursively();
        double peakRss = 0, peakDisk = 0, source = 0, largest = 0;
        const LocalParakeetToolkit::Convert real = LocalParakeetToolkit::archiveConverter();
        ModelDownloadStatus status;
        LocalParakeetToolkit toolkit({ .root = root,
            .status = &status,
            .convert = [&](const QString &archive, const QString &folder, const std::function<void(double)> &progress,
                           const std::function<bool()> &cancelled) {
                source = double(diskBytes(archive)) / mebibyte;
                {
                    const auto file = SafetensorsFile::open(archive + u"/model.safetensors"_s);
                    for (const TensorView &tensor : file->tensors())
                        largest = std::max(largest, double(tensor.byteCount) / mebibyte);
                }
                // The high-water mark from here on: what the fetch held is not the conversion's.
                QFile clear(u"/proc/self/clear_refs"_s);
                if (clear.open(QIODevice::WriteOnly))
                    clear.write("5");
                clear.close();
                std::atomic<bool> done = false;
                std::atomic<qint64> mostDisk = 0;
                std::thread sampler([&] {
                    while (!done) {
                        mostDisk = std::max<qint64>(mostDisk, diskBytes(root));
                        std::this_thread::sleep_for(std::chrono::milliseconds(100));
                    }
                });
                try {
                    real(archive, folder, progress, cancelled);
                } catch (...) {
                    done = true;
                    sampler.join();
                    throw;
                }
                done = true;
                sampler.join();
                peakRss = double(statusKilobytes("VmHWM:")) / 1024.0;
                peakDisk = double(std::max<qint64>(mostDisk, diskBytes(root))) / mebibyte;
            } });
        const auto started = std::chrono::steady_clock::now();
        try {
            toolkit.downloadModels({});
        } catch (const Error &error) {
            state.SkipWithError(qPrintable(error.message()));
            return;
        }
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
        state.counters["peak_rss_MiB"] = peakRss;
        state.counters["peak_disk_MiB"] = peakDisk;
        state.counters["source_MiB"] = source;
        state.counters["largest_tensor_MiB"] = largest;
        state.counters["result_MiB"] = double(diskBytes(LocalParakeetToolkit::modelFolder(root))) / mebibyte;
    }
}

} // namespace

BENCHMARK(conversion)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    for (int i = 1; i + 1 < argc; ++i)
        if (qstrcmp(argv[i], "--root") == 0)
            rootOption = QString::fromLocal8Bit(argv[i + 1]);
    std::vector<char *> rest;
    for (int i = 0; i < argc; ++i) {
        if (qstrcmp(argv[i], "--root") == 0) {
            ++i;
            continue;
        }
        rest.push_back(argv[i]);
    }
    int count = int(rest.size());
    benchmark::Initialize(&count, rest.data());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
