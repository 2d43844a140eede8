/*
 * Drives the recorder that keeps a call's two audio tracks and reads back what it leaves in the
 * call's folder: the samples, and a timing that ties sample positions to clock times. The recorder
 * writes through a serial executor, so each test closes or discards, then calls drain before it
 * looks at the disk. The clock moves only when a test advances it, which makes the expected times
 * exact.
 */
#include "Persistence/KeptCallAudio.h"

#include "Platform/Async/Clock.h"
#include "Platform/Async/Executor.h"
#include "support/TempHome.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <future>
#include <numeric>
#include <sys/stat.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace velmora::test;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// A rising ramp, so a lost, doubled or misplaced sample shows in a comparison. Values must fit 16
// bits; the highest used here is 31999.
std::vector<qint16> counting(qint64 from, qint64 count)
{
    std::vector<qint16> samples(static_cast<size_t>(count));
    std::iota(samples.begin(), samples.end(), qint16(from));
    return samples;
}

class KeptCallAudioTest : public testing::Test
{
protected:
    // Every job posted so far has run.
    void drain()
    {
        // The executor runs jobs one at a time in the order posted, so this job ends after those
        // before it. The wait also keeps the promise alive while the job refers to it.
        std::promise<void> done;
        executor->post([&] { done.set_value(); });
        done.get_future().wait();
    }
    // The cap counts samples per track. The start time is the clock's reading at this call, so a
    // test advances the clock afterwards.
    std::unique_ptr<KeptCallAudioRecorder> recorder(
        qint64 cap = KeptCallAudioRecorder::defaultCapSamples, std::optional<QUuid> call = std::nullopt)
    {
        KeptAudioTiming timing;
        timing.callID = call.value_or(id);
        timing.startedAt = clock.now();
        timing.language = u"en"_s;
        timing.glossary = u"Kubernetes"_s;
        timing.owner = u"account:me"_s;
        return std::make_unique<KeptCallAudioRecorder>(
            KeptCallAudio::folderOf(root, timing.callID), timing, clock, executor, cap);
    }
    static mode_t modeOf(const QString &path)
    {
        struct stat info
        {
        };
        ::stat(QFile::encodeName(path).constData(), &info);
        return info.st_mode & 0777;
    }

    TempHome home;
    ManualClock clock;
    // Shared with each recorder a test makes, so one drain waits for the jobs of them all.
    std::shared_ptr<SerialExecutor> executor = std::make_shared<SerialExecutor>(u"kept-audio-test"_s);
    QUuid id = QUuid::createUuid();
    // Built from `home`, as `folder` below is from `root` and `id`: these members have to stay in
    // this order.
    QString root = home.path() + u"/calls Audio"_s;
    QString folder = KeptCallAudio::folderOf(root, id);
};

} // namespace

TEST_F(KeptCallAudioTest, BothTracksAreWrittenPrivatelyWithTheTimesThatPlaceEverySample)
{
    const std::unique_ptr<KeptCallAudioRecorder> kept = recorder();
    const QDateTime start = clock.now();
    // The far side: one second, then a pause of five, then another second counted on.
    kept->append(KeptTrack::farSide, counting(0, 16000), 0);
    // Samples are timed by when they arrive, at 16000 a second: the first chunk ends at the start
    // and so begins a second before it, and the next arrives at 6 s and begins at 5 s.
    clock.advance(6s);
    kept->append(KeptTrack::farSide, counting(16000, 16000), 16000);
    // The microphone: half a second, then its buffer counts from 0 again (a new capture).
    kept->append(KeptTrack::microphone, counting(0, 8000), 0);
    kept->append(KeptTrack::microphone, counting(100, 8000), 0);
    // Chunks no engine decoded, in the buffers' own counts; overlapping ones merge.
    kept->markUndecoded(KeptTrack::farSide, 12000, 8000);
    // The first span runs from 12000 to 20000 and this one from 18000 to 28000, so one span from
    // 12000 to 28000 remains.
    kept->markUndecoded(KeptTrack::farSide, 18000, 10000);
    // Counted in the newest capture, which begins at sample 8000 of the track: 8000 + 4000 gives
    // 12000, and the span ends at 13000.
    kept->markUndecoded(KeptTrack::microphone, 4000, 1000);
    EXPECT_TRUE(kept->hasUndecoded());
    kept->close();
    drain();

    EXPECT_EQ(KeptCallAudio::calls(root), QList<QUuid> { id });
    EXPECT_EQ(modeOf(folder), mode_t(0700));
    for (const KeptTrack track : { KeptTrack::farSide, KeptTrack::microphone })
        EXPECT_EQ(modeOf(KeptCallAudio::trackPath(folder, track)), mode_t(0600));
    EXPECT_EQ(KeptCallAudio::readSamples(folder, KeptTrack::farSide, 0, 40000), counting(0, 32000));
    std::vector<qint16> mine = counting(0, 8000);
    const std::vector<qint16> again = counting(100, 8000);
    mine.insert(mine.end(), again.begin(), again.end());
    EXPECT_EQ(KeptCallAudio::readSamples(folder, KeptTrack::microphone, 0, 16000), mine);
    // The track has 16000 samples, so a read of 100 from 15990 is cut to the 10 that are left.
    EXPECT_EQ(KeptCallAudio::readSamples(folder, KeptTrack::microphone, 15990, 100).size(), 10u);

    const std::optional<KeptAudioTiming> timing = KeptCallAudio::readTiming(folder);
    ASSERT_TRUE(timing);
    EXPECT_EQ(*timing, kept->timing());
    EXPECT_EQ(timing->glossary, u"Kubernetes"_s);
    EXPECT_EQ(timing->owner, u"account:me"_s);
    EXPECT_FALSE(timing->stopped) << "a close that is no stop leaves the call cut short";
    // A timing written before it said whether the call stopped leaves that to the saved call.
    QJsonObject older = QJsonDocument::fromJson(timing->encoded()).object();
    // Without this check, a key that was never written would make the removal below prove nothing.
    ASSERT_TRUE(older.contains(u"stopped"_s));
    older.remove(u"stopped"_s);
    EXPECT_TRUE(KeptAudioTiming::decoded(QJsonDocument(older).toJson()).stopped);
    // Said once the call's save landed, and nothing else of the timing changes.
    ASSERT_TRUE(KeptCallAudio::markStopped(folder));
    KeptAudioTiming stopped = *timing;
    stopped.stopped = true;
    EXPECT_EQ(KeptCallAudio::readTiming(folder), stopped);
    const KeptTrackTiming &far = timing->farSide;
    EXPECT_EQ(far.samples, 32000);
    ASSERT_EQ(far.anchors.size(), 2);
    EXPECT_EQ(far.timeOf(0), start.addSecs(-1));
    // Half a second into the first chunk: 8000 of 16000 samples after a beginning at minus one
    // second.
    EXPECT_EQ(far.timeOf(8000), start.addMSecs(-500));
    EXPECT_EQ(far.timeOf(16000), start.addSecs(5)) << "the pause is kept in the times, not in the samples";
    EXPECT_EQ(far.undecoded, (QList<KeptAudioSpan> { { 12000, 28000 } }));
    const KeptTrackTiming &near = timing->microphone;
    ASSERT_EQ(near.anchors.size(), 2);
    EXPECT_EQ(near.sampleOf(4000), 12000) << "a count begun again is the latest";
    EXPECT_EQ(near.undecoded, (QList<KeptAudioSpan> { { 12000, 13000 } }));
}

TEST_F(KeptCallAudioTest, ATrackPastItsCapKeepsWhatFitsAndSaysSoAndADiscardLeavesNothing)
{
    // With a cap of 10000 the first chunk fits whole, the second gives 2000 samples and the third
    // none.
    const std::unique_ptr<KeptCallAudioRecorder> capped = recorder(10000);
    capped->append(KeptTrack::farSide, counting(0, 8000), 0);
    capped->append(KeptTrack::farSide, counting(8000, 8000), 8000);
    capped->append(KeptTrack::farSide, counting(16000, 8000), 16000);
    // A chunk past what was kept marks only what is there.
    capped->markUndecoded(KeptTrack::farSide, 6000, 10000);
    capped->close();
    drain();
    EXPECT_EQ(KeptCallAudio::trackSamples(folder, KeptTrack::farSide), 10000);
    const std::optional<KeptAudioTiming> timing = KeptCallAudio::readTiming(folder);
    ASSERT_TRUE(timing);
    EXPECT_TRUE(timing->farSide.truncated);
    EXPECT_FALSE(timing->microphone.truncated);
    // The mark asked for 6000 to 16000 and is cut at the 10000 samples kept.
    EXPECT_EQ(timing->farSide.undecoded, (QList<KeptAudioSpan> { { 6000, 10000 } }));

    // Samples after the close are not taken.
    capped->append(KeptTrack::microphone, counting(0, 8000), 0);
    drain();
    EXPECT_EQ(KeptCallAudio::trackSamples(folder, KeptTrack::microphone), 0);

    // A discard removes the folder once the writes queued before it ended.
    const QUuid other = QUuid::createUuid();
    // Another call id, so the capped call's folder stays and shows that the discard removes just
    // its own.
    const std::unique_ptr<KeptCallAudioRecorder> dropped = recorder(KeptCallAudioRecorder::defaultCapSamples, other);
    dropped->append(KeptTrack::microphone, counting(0, 16000), 0);
    dropped->discard();
    drain();
    EXPECT_FALSE(QFileInfo::exists(KeptCallAudio::folderOf(root, other)));
    EXPECT_EQ(KeptCallAudio::calls(root), QList<QUuid> { id });
    EXPECT_TRUE(KeptCallAudio::remove(folder));
    EXPECT_FALSE(QFileInfo::exists(folder));
    EXPECT_TRUE(KeptCallAudio::remove(folder)) << "nothing left counts as removed";
}

TEST_F(KeptCallAudioTest, ATimingFileThatDoesNotDecodeReadsAsNoneAndFoldersNotNamedByAnIdAreNotCalls)
{
    const std::unique_ptr<KeptCallAudioRecorder> kept = recorder();
    kept->close();
    drain();
    // A recorder closed without any samples still leaves a timing, so the failure below comes from
    // the new content alone.
    ASSERT_TRUE(KeptCallAudio::readTiming(folder));
    QFile timing(KeptCallAudio::timingPath(folder));
    ASSERT_TRUE(timing.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // Well-formed JSON with a number where the id belongs, so it is the decoding that fails and
    // not the parsing.
    timing.write(R"({"callID": 3})");
    timing.close();
    EXPECT_FALSE(KeptCallAudio::readTiming(folder));
    ASSERT_TRUE(QDir().mkpath(root + u"/not-a-call"_s));
    // The call is listed by its folder's name, even though its timing can no longer be read.
    EXPECT_EQ(KeptCallAudio::calls(root), QList<QUuid> { id });
}

} // namespace VELMORA_UNITY_ID
