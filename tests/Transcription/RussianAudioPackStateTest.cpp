// The pack's owner: one installation at a time, progress that only grows, verification joined
// and remembered, and the automatic download's conditions.
#include "Transcription/RussianAudioPackState.h"

#include "Platform/Async.h"

#include "support/RunAsync.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace velmora::test;
using namespace Qt::StringLiterals;

using Kind = RussianAudioModelPack::State::Kind;

// Exercises the pack's state handling with counted, controllable hooks in place of the network.
// The download hook writes the fixture's bytes to the target it is given, and the verification
// hook counts a pass before running the real check. Tests switch failDownload, holdDownload and
// free between calls, then read the counters to tell whether callers shared a run or started a new
// one. The hooks point back at the fixture, so it is declared before any pack that uses its
// options and outlives it.
struct PackFixture
{
    QTemporaryDir dir;
    // Member order matters: file is computed from content, and manifest from file, so content must
    // be initialised first.
    QByteArray content = QByteArray(2 * 1'048'576, 'g');
    RussianAudioModelFile file { u"gigaam/model.gguf"_s,
        u"https://models.example.test/acme/repo/resolve/"_s + QString(40, u'a') + u"/model.gguf"_s, content.size(),
        QString::fromLatin1(QCryptographicHash::hash(content, QCryptographicHash::Sha256).toHex()) };
    RussianAudioModelManifest manifest = RussianAudioModelManifest::make({ file }, u"models.example.test"_s);
    // The counters are atomic so that a test can read them while a hook runs on another thread.
    std::atomic<int> downloads = 0;
    std::atomic<int> verifications = 0;
    // A plain bool, unlike holdDownload, so change it only while no download is running.
    bool failDownload = false;
    // While set, a download waits here until its installation is cancelled.
    std::atomic<bool> holdDownload = false;
    // No value means that the free space is unknown, which is not the same as zero.
    std::optional<qint64> free;

    RussianAudioModelPack::Options options()
    {
        RussianAudioModelPack::Options o;
        o.root = dir.filePath(u"pack"_s);
        o.manifest = manifest;
        o.download = [this](TaskContext context, QString, QString target,
                         std::function<void(qint64)> written) -> QCoro::Task<void> {
            // Counted on entry, so attempts that later fail or are cancelled are included.
            ++downloads;
            // The loop ends when holdDownload is cleared or when checkCancellation throws. It
            // sleeps rather than suspends, so it holds its thread for as long as it waits.
            while (holdDownload) {
                context.checkCancellation();
                QThread::msleep(2);
            }
            if (failDownload)
                throw RussianAudioPackError(RussianAudioPackError::Kind::downloadFailed);
            QFile out(target);
            if (!out.open(QIODevice::WriteOnly))
                throw Error(u"cannot write"_s);
            out.write(content);
            // Two growing reports, 1'048'576 and then 2'097'152 bytes, give the pack progress to
            // pass on before the file is complete.
            written(content.size() / 2);
            written(content.size());
            // The body has no co_await, so this statement is what makes the lambda a coroutine.
            // The exceptions above therefore reach whoever awaits the task.
            co_return;
        };
        o.verifyFiles = [this](const TaskContext &context, const QString &root, const RussianAudioModelManifest &m) {
            ++verifications;
            RussianAudioModelStore::verify(context, root, m);
        };
        o.freeSpace = [this](const QString &) { return free; };
        return o;
    }
};

TEST(RussianAudioModelPackState, concurrentDownloadsRunOneInstallationAndProgressOnlyGrows)
{
    PackFixture f;
    RussianAudioModelPack pack(f.options());
    EXPECT_EQ(pack.state().kind, Kind::missing);
    QList<double> seen;
    QObject::connect(&pack, &RussianAudioModelPack::stateChanged, &pack, [&] {
        if (pack.state().kind == Kind::downloading)
            seen.append(pack.state().progress);
    });
    TaskHandle<void> first = async::spawn(TaskContext(), [&](TaskContext c) { return pack.download(c); });
    // Spawned before the first is awaited, so both calls overlap and the second has to join the
    // running installation.
    TaskHandle<void> second = async::spawn(TaskContext(), [&](TaskContext c) { return pack.download(c); });
    runAsync(first.value());
    runAsync(second.value());
    EXPECT_EQ(f.downloads.load(), 1);
    EXPECT_EQ(pack.state().kind, Kind::ready);
    ASSERT_FALSE(seen.isEmpty());
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    EXPECT_TRUE(RussianAudioModelStore::readyOnDisk(pack.root(), f.manifest));

    f.failDownload = true;
    // With the model gone the pack is no longer complete, so the next download has to fetch again
    // and meets the failing hook.
    QFile::remove(pack.root() + u"/gigaam/model.gguf"_s);
    EXPECT_THROW(runAsync(pack.download(TaskContext())), RussianAudioPackError);
    EXPECT_EQ(pack.state().kind, Kind::failed);
    EXPECT_EQ(pack.state().message, u"The Russian model download could not finish. Try again."_s);
}

// A pack destroyed while its installation runs: the download that waited on it ends cancelled and
// never touches the pack again (under the address sanitizer a touch is a use after free).
TEST(RussianAudioModelPackState, aPackDestroyedMidDownloadLeavesItsWaitingDownloadCancelled)
{
    PackFixture f;
    f.holdDownload = true;
    // Held by pointer so that it can be destroyed while the spawned task is still waiting on it.
    auto pack = std::make_unique<RussianAudioModelPack>(f.options());
    TaskHandle<void> waiting = async::spawn(TaskContext(), [&](TaskContext c) { return pack->download(c); });
    // Waiting for the hook to be entered ensures that the installation is really running when the
    // pack goes away.
    ASSERT_TRUE(waitUntil([&] { return f.downloads.load() == 1; }));
    pack.reset();
    EXPECT_THROW(runAsync(waiting.value()), CancellationError);
}

TEST(RussianAudioModelPackState, aVerifiedPackIsNotHashedAgainUntilItChangesOnDisk)
{
    PackFixture f;
    RussianAudioModelPack pack(f.options());
    try {
        runAsync(pack.verifyInstalled(TaskContext()));
        ADD_FAILURE() << "nothing installed yet";
    } catch (const RussianAudioPackError &error) {
        EXPECT_EQ(error.kind(), RussianAudioPackError::Kind::missingFiles);
    }
    EXPECT_EQ(pack.state().message, u"Download the Russian models before using them."_s);
    runAsync(pack.download(TaskContext()));
    // Counting restarts here so that any pass made during installation does not blur the numbers
    // below.
    f.verifications = 0;

    // Two callers at one call start share one pass.
    TaskHandle<void> a = async::spawn(TaskContext(), [&](TaskContext c) { return pack.verifyInstalled(c); });
    TaskHandle<void> b = async::spawn(TaskContext(), [&](TaskContext c) { return pack.verifyInstalled(c); });
    runAsync(a.value());
    runAsync(b.value());
    EXPECT_EQ(f.verifications.load(), 1);
    runAsync(pack.verifyInstalled(TaskContext()));
    EXPECT_EQ(f.verifications.load(), 1) << "remembered by marker, sizes and times";

    // The same size, other bytes: the file's time changed, so it is hashed again and fails.
    QFile model(pack.root() + u"/gigaam/model.gguf"_s);
    // ReadWrite does not truncate, so writing "G" replaces just the first byte and the size stays
    // 2'097'152. WriteOnly would empty the file, and the size alone would give the change away.
    ASSERT_TRUE(model.open(QIODevice::ReadWrite));
    model.write("G");
    model.close();
    EXPECT_THROW(runAsync(pack.verifyInstalled(TaskContext())), RussianAudioPackError);
    EXPECT_EQ(f.verifications.load(), 2);
    EXPECT_EQ(pack.state().kind, Kind::failed);
}

TEST(RussianAudioModelPackState, theAutomaticDownloadStartsOnceAndOnlyWhenItMay)
{
    // The pack's size plus 3'000'000'000 bytes of room: 2'097'152 + 3'000'000'000 = 3'002'097'152.
    // The limit is inclusive, as the first two rows show: exactly this much starts the download
    // and one byte less does not.
    const qint64 needed = 2 * 1'048'576 + 3'000'000'000LL;
    const struct
    {
        const char *name;
        bool recording;
        bool russian;
        bool speakers;
        std::optional<qint64> free;
        bool starts;
    } cases[] = {
        { "missing, room to spare", false, true, true, needed, true },
        { "one byte short", false, true, true, needed - 1, false },
        { "unknown free space", false, true, false, std::nullopt, true },
        { "while recording", true, true, true, needed, false },
        { "both features off", false, false, false, needed, false },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Each row needs its own fixture and pack, since both the counter and the tried flag carry
        // over between calls.
        PackFixture f;
        f.free = c.free;
        RussianAudioModelPack pack(f.options());
        runAsync(pack.autoDownloadIfNeeded(TaskContext(), c.recording, c.russian, c.speakers));
        EXPECT_EQ(f.downloads.load(), c.starts ? 1 : 0);
        // The flag is set only when a download really starts, so a refusal for space or recording
        // does not use up the launch's one attempt.
        EXPECT_EQ(pack.triedAutoDownloadThisLaunch(), c.starts);
    }
    PackFixture f;
    f.failDownload = true;
    RussianAudioModelPack pack(f.options());
    // The failed download does not throw here, unlike an explicit download(); it shows only in the
    // pack's state.
    runAsync(pack.autoDownloadIfNeeded(TaskContext(), false, true, true));
    EXPECT_EQ(pack.state().kind, Kind::failed);
    runAsync(pack.autoDownloadIfNeeded(TaskContext(), false, true, true));
    EXPECT_EQ(f.downloads.load(), 1) << "once per launch, also from failed";
}

TEST(RussianAudioModelPackState, withoutACatalogueThereIsNothingToDownload)
{
    RussianAudioModelPack::Options options;
    QTemporaryDir dir;
    // The manifest is left unset, and that alone puts the pack in the failed state from its
    // constructor on.
    options.root = dir.path();
    RussianAudioModelPack pack(options);
    EXPECT_EQ(pack.state().kind, Kind::failed);
    EXPECT_EQ(pack.state().message, u"The Russian model catalog is unavailable. Update Brindove and try again."_s);
    EXPECT_THROW(runAsync(pack.download(TaskContext())), RussianAudioPackError);
    EXPECT_THROW(runAsync(pack.verifyInstalled(TaskContext())), RussianAudioPackError);
    // Neither refused call moves the pack out of failed.
    EXPECT_EQ(pack.state().kind, Kind::failed);
}

} // namespace VELMORA_UNITY_ID
