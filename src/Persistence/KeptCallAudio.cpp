/*
 * Keeps the two tracks of a call as raw 16-bit samples beside a JSON timing file that ties sample
 * positions to stream indexes and clock times. The recorder's append and markUndecoded only change
 * shared state under a mutex; jobs on its executor take the pending samples out and do the disk
 * work. Within a job the samples go first and the timing that counts them second. Closing posts
 * one last job that syncs and closes the files, while discarding posts one that deletes the
 * folder. The free functions read, mark or remove such a folder by its path.
 */
#include "Persistence/KeptCallAudio.h"

#include "Config/Log.h"
#include "Models/Coding/JsonCoding.h"
#include "Persistence/PrivateFiles.h"
#include "Platform/Async/Clock.h"
#include "Platform/Async/Executor.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

static_assert(Q_BYTE_ORDER == Q_LITTLE_ENDIAN, "kept audio is written as the host's 16-bit samples");

namespace velmora {

namespace {

constexpr qint64 millisecondsPerSecond = 1000;
// A block that begins this much later than the samples before it would have ended follows a
// pause: it gets an anchor of its own. Blocks that come early (a backlog delivered at once) do not.
constexpr qint64 gapMilliseconds = 1000;
// Samples gathered before a write is posted: half a second of a track.
constexpr size_t writeBatchSamples = KeptCallAudio::sampleRate / 2;

// Multiplies before dividing, so that part of a second is not lost: half a second of samples gives
// 500, not 0. What is left below a millisecond is dropped.
qint64 millisecondsOf(qint64 samples)
{
    return samples * millisecondsPerSecond / KeptCallAudio::sampleRate;
}

// Anchor times are stored as whole milliseconds since the epoch, not through the date strategy
// used for the rest of the timing; trackOf reads them back as UTC.
QJsonObject trackJson(const KeptTrackTiming &track)
{
    QJsonArray anchors;
    for (const KeptAudioAnchor &anchor : track.anchors)
        anchors.append(QJsonObject { { u"sample"_s, anchor.sample }, { u"streamIndex"_s, anchor.streamIndex },
            { u"atMs"_s, anchor.at.toMSecsSinceEpoch() } });
    QJsonArray spans;
    for (const KeptAudioSpan &span : track.undecoded)
        spans.append(QJsonObject { { u"start"_s, span.start }, { u"end"_s, span.end } });
    return QJsonObject { { u"anchors"_s, anchors }, { u"undecoded"_s, spans }, { u"samples"_s, track.samples },
        { u"truncated"_s, track.truncated } };
}

// Spans pass through addUndecoded, so overlapping or empty ones in a file are merged or dropped on
// reading. Anchors keep the file's order, on which timeOf and sampleOf depend.
KeptTrackTiming trackOf(const QJsonValue &value, const CodingOptions &options, const QString &path)
{
    const json::Reader reader(value, options, path);
    KeptTrackTiming track;
    for (const KeptAudioAnchor &anchor :
        reader.array(u"anchors"_s, [](const QJsonValue &element, const CodingOptions &options, const QString &path) {
            const json::Reader anchor(element, options, path);
            const qint64 atMs = anchor.integer(u"atMs"_s);
            return KeptAudioAnchor { anchor.integer(u"sample"_s), anchor.integer(u"streamIndex"_s),
                QDateTime::fromMSecsSinceEpoch(atMs, Qt::UTC) };
        }))
        track.anchors.append(anchor);
    for (const KeptAudioSpan &span :
        reader.array(u"undecoded"_s, [](const QJsonValue &element, const CodingOptions &options, const QString &path) {
            const json::Reader span(element, options, path);
            return KeptAudioSpan { span.integer(u"start"_s), span.integer(u"end"_s) };
        }))
        track.addUndecoded(span);
    track.samples = reader.integer(u"samples"_s);
    track.truncated = reader.boolean(u"truncated"_s);
    return track;
}

// The length check leaves out the 38-character form in braces, which QUuid also parses. The nil
// UUID is refused too, since isNull cannot tell it from a failed parse.
bool isIDName(QByteArrayView name)
{
    return name.size() == 36 && !QUuid::fromString(QLatin1StringView(name)).isNull();
}

} // namespace

// Counts on from the last anchor at or before the sample. With anchors at sample 0 for 10:00:00
// and at the one-second sample for 10:00:05, the sample at one and a half seconds is timed
// 10:00:05.5, so the pause is kept. Without anchors the result is an invalid date.
QDateTime KeptTrackTiming::timeOf(qint64 sample) const
{
    if (anchors.isEmpty())
        return {};
    const KeptAudioAnchor *base = &anchors.first();
    for (const KeptAudioAnchor &anchor : anchors)
        if (anchor.sample <= sample)
            base = &anchor;
    // A sample before the first anchor gives a negative difference, and the time is counted
    // backwards from that anchor.
    return base->at.addMSecs(millisecondsOf(sample - base->sample));
}

// Searches from the newest anchor back, so the latest one wins when stream indexes repeat. With
// anchors at sample 0 for stream index 100 and sample 50 for index 400, index 420 gives 70 and
// index 99 gives nothing. Index 200 gives 100, beyond the 50 samples before the second anchor, so
// callers must bound the result themselves.
std::optional<qint64> KeptTrackTiming::sampleOf(qint64 streamIndex) const
{
    for (qsizetype i = anchors.size() - 1; i >= 0; --i)
        if (anchors[i].streamIndex <= streamIndex)
            return anchors[i].sample + (streamIndex - anchors[i].streamIndex);
    return std::nullopt;
}

// Keeps the list sorted, with no two spans overlapping or touching; the end of a span is
// exclusive. Adding 10 to 20 to a list of 0 to 10 and 20 to 30 leaves the single span 0 to 30. One
// pass is enough because the existing spans already keep this rule.
void KeptTrackTiming::addUndecoded(KeptAudioSpan span)
{
    if (span.end <= span.start)
        return;
    QList<KeptAudioSpan> merged;
    merged.reserve(undecoded.size() + 1);
    for (const KeptAudioSpan &existing : std::as_const(undecoded)) {
        if (existing.end < span.start || existing.start > span.end) {
            merged.append(existing);
            continue;
        }
        span = { std::min(span.start, existing.start), std::max(span.end, existing.end) };
    }
    merged.append(span);
    std::sort(
        merged.begin(), merged.end(), [](const KeptAudioSpan &a, const KeptAudioSpan &b) { return a.start < b.start; });
    undecoded = std::move(merged);
}

QByteArray KeptAudioTiming::encoded() const
{
    json::Writer writer(CodingOptions { DateStrategy::Iso8601 });
    writer.set(u"callID"_s, callID)
        .set(u"startedAt"_s, startedAt)
        .set(u"language"_s, language)
        .set(u"glossary"_s, glossary)
        .set(u"microphoneIsolated"_s, microphoneIsolated)
        .set(u"stopped"_s, stopped)
        .setOptional(u"owner"_s, owner)
        .set(u"microphone"_s, QJsonValue(trackJson(microphone)))
        .set(u"farSide"_s, QJsonValue(trackJson(farSide)));
    return json::serialize(writer.object());
}

KeptAudioTiming KeptAudioTiming::decoded(const QByteArray &bytes)
{
    const json::Reader reader(json::parse(bytes), CodingOptions { DateStrategy::Iso8601 });
    KeptAudioTiming timing;
    timing.callID = reader.uuid(u"callID"_s);
    timing.startedAt = reader.date(u"startedAt"_s);
    timing.language = reader.string(u"language"_s);
    timing.glossary = reader.string(u"glossary"_s);
    timing.microphoneIsolated = reader.optionalBoolean(u"microphoneIsolated"_s).value_or(false);
    timing.owner = reader.optionalString(u"owner"_s);
    // Written before this was kept: the saved call alone tells whether it waits.
    timing.stopped = reader.optionalBoolean(u"stopped"_s).value_or(true);
    timing.microphone = reader.value(u"microphone"_s, &trackOf);
    timing.farSide = reader.value(u"farSide"_s, &trackOf);
    return timing;
}

namespace KeptCallAudio {

QString folderOf(const QString &root, const QUuid &id)
{
    return root + u'/' + json::uuidString(id);
}

QString trackPath(const QString &folder, KeptTrack track)
{
    return folder + (track == KeptTrack::microphone ? u"/microphone.pcm"_s : u"/far-side.pcm"_s);
}

QString timingPath(const QString &folder)
{
    return folder + u"/timing.json"_s;
}

// Lists only real folders whose names parse as ids; links and other names are passed over, and a
// root that does not exist gives an empty list.
QList<QUuid> calls(const QString &root)
{
    QList<QUuid> ids;
    const QDir folder(root);
    for (const QString &name : folder.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks, QDir::Name))
        if (isIDName(name.toLatin1()))
            ids.append(QUuid::fromString(name));
    return ids;
}

// Rewrites the whole timing file with only the flag changed. It belongs after the recorder's last
// write, since a recorder still at work on the folder writes its own copy of the timing over this
// one. True also when the flag was already set, in which case nothing is written.
bool markStopped(const QString &folder)
{
    std::optional<KeptAudioTiming> timing = readTiming(folder);
    if (!timing)
        return false;
    if (timing->stopped)
        return true;
    timing->stopped = true;
    PrivateFiles::WriteFailure failure;
    if (PrivateFiles::writeAtomically(timingPath(folder), timing->encoded(), &failure))
        return true;
    qCWarning(Log::audio).nospace() << "event=kept_audio_timing_write_failed error=" << failure.description;
    return false;
}

// A file that cannot be read gives nothing without a log line here, while one that does not decode
// is logged first.
std::optional<KeptAudioTiming> readTiming(const QString &folder)
{
    const std::optional<QByteArray> bytes = PrivateFiles::readWhole(timingPath(folder));
    if (!bytes)
        return std::nullopt;
    try {
        return KeptAudioTiming::decoded(*bytes);
    } catch (const DecodingError &error) {
        qCWarning(Log::general).nospace() << "event=kept_audio_timing_unreadable error=" << error.message();
        return std::nullopt;
    }
}

// Uses lstat, so a link in the track's place counts as no samples, like a missing file. An odd
// last byte is not counted: 5 bytes are 2 samples.
qint64 trackSamples(const QString &folder, KeptTrack track)
{
    struct stat info
    {
    };
    if (::lstat(QFile::encodeName(trackPath(folder, track)).constData(), &info) != 0 || !S_ISREG(info.st_mode))
        return 0;
    return qint64(info.st_size) / qint64(sizeof(qint16));
}

// Returns fewer samples than asked when the track ends first: from a track of 10, start 8 and
// count 5 give 2, and a start past the end gives none. An empty or negative request returns before
// the file is opened, so it does not throw even when the track is missing.
std::vector<qint16> readSamples(const QString &folder, KeptTrack track, qint64 start, qint64 count)
{
    std::vector<qint16> samples;
    if (count <= 0 || start < 0)
        return samples;
    QFile file(trackPath(folder, track));
    if (!file.open(QIODevice::ReadOnly) || !file.seek(start * qint64(sizeof(qint16))))
        throw Error(u"The kept audio of this call couldn't be read."_s);
    samples.resize(size_t(std::min(count, std::max<qint64>(0, file.size() / qint64(sizeof(qint16)) - start))));
    const qint64 bytes = qint64(samples.size() * sizeof(qint16));
    if (file.read(reinterpret_cast<char *>(samples.data()), bytes) != bytes)
        throw Error(u"The kept audio of this call couldn't be read."_s);
    return samples;
}

// Files already gone count as removed, so an interrupted removal can be repeated. The timing goes
// after both tracks and stays if either cannot be deleted. Nothing is deleted recursively: a file
// of another name makes rmdir fail and the result false.
bool remove(const QString &folder)
{
    for (const QString &path :
        { trackPath(folder, KeptTrack::microphone), trackPath(folder, KeptTrack::farSide), timingPath(folder) })
        if (::unlink(QFile::encodeName(path).constData()) != 0 && errno != ENOENT)
            return false;
    // Temporaries a timing write left when it was cut short.
    for (const PrivateFiles::Temporary &temporary : PrivateFiles::temporariesIn(folder))
        ::unlink(QFile::encodeName(temporary.path).constData());
    return ::rmdir(QFile::encodeName(folder).constData()) == 0 || errno == ENOENT;
}

} // namespace KeptCallAudio

// The open files of a recorder, touched only by jobs on its executor.
struct KeptFiles
{
    QString folder;
    int microphone = -1;
    int farSide = -1;
    bool folderMade = false;
    // Kept per track, so a failure on one does not stop the other. Neither flag is ever cleared.
    bool microphoneFailed = false;
    bool farSideFailed = false;

    ~KeptFiles() { closeAll(); }

    // Resetting to -1 lets the destructor run after an explicit close without closing a number
    // that may by then belong to another file.
    void closeAll()
    {
        for (int *fd : { &microphone, &farSide })
            if (*fd >= 0) {
                ::close(*fd);
                *fd = -1;
            }
    }

    // Only success is remembered, so a folder that could not be made is tried again at the next
    // write.
    bool ensureFolder()
    {
        if (folderMade)
            return true;
        PrivateFiles::WriteFailure made;
        if (!PrivateFiles::makePrivateFolder(folder, &made)) {
            qCWarning(Log::audio).nospace() << "event=kept_audio_folder_failed error=" << made.description;
            return false;
        }
        folderMade = true;
        return true;
    }

    void write(KeptTrack track, const std::vector<qint16> &samples)
    {
        bool &failed = track == KeptTrack::microphone ? microphoneFailed : farSideFailed;
        if (samples.empty() || failed || !ensureFolder())
            return;
        int &fd = track == KeptTrack::microphone ? microphone : farSide;
        // Opened at the first samples, so a track that never receives any leaves no file. O_APPEND
        // places samples after those already in the file.
        if (fd < 0)
            fd = ::open(QFile::encodeName(KeptCallAudio::trackPath(folder, track)).constData(),
                O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
        const char *data = reinterpret_cast<const char *>(samples.data());
        size_t left = samples.size() * sizeof(qint16);
        // A single write may take only part of the data, so the loop goes on from where it
        // stopped; an interrupted call is repeated.
        while (fd >= 0 && left > 0) {
            const ssize_t written = ::write(fd, data, left);
            if (written < 0 && errno == EINTR)
                continue;
            if (written <= 0)
                break;
            data += written;
            left -= size_t(written);
        }
        if (fd < 0 || left > 0) {
            // A full disk: what is written stays, nothing more of the track is tried.
            failed = true;
            qCWarning(Log::audio).nospace()
                << "event=kept_audio_write_failed error=" << QString::fromLocal8Bit(std::strerror(errno));
        }
    }

    void sync()
    {
        for (int fd : { microphone, farSide })
            if (fd >= 0)
                ::fsync(fd);
    }

    void writeTiming(const KeptAudioTiming &timing)
    {
        if (!ensureFolder())
            return;
        PrivateFiles::WriteFailure written;
        if (!PrivateFiles::writeAtomically(KeptCallAudio::timingPath(folder), timing.encoded(), &written))
            qCWarning(Log::audio).nospace() << "event=kept_audio_timing_write_failed error=" << written.description;
    }
};

// Held jointly by the recorder and its posted jobs, so a job can still finish after the recorder
// is gone. The lock covers everything except the cap, fixed before the first job, and the files,
// which after construction only jobs touch.
struct KeptCallAudioRecorder::State
{
    struct Track
    {
        std::vector<qint16> pending;
        qint64 taken = 0; // samples accepted, written or pending
        // Empty until the first block, which therefore always gets an anchor.
        std::optional<qint64> nextStreamIndex;
    };

    qint64 cap = 0;
    std::mutex lock;
    KeptAudioTiming timing;
    Track microphone;
    Track farSide;
    // Starts true so that the job posted by the constructor writes the timing before there are any
    // samples.
    bool timingChanged = true;
    // Set by append and cleared when a job takes the samples, so a full batch does not post
    // another job for every block that follows.
    bool writePosted = false;
    bool closed = false;
    KeptFiles files;

    Track &track(KeptTrack which) { return which == KeptTrack::microphone ? microphone : farSide; }
    // The timing with the samples taken so far; under the lock.
    KeptAudioTiming counted() const
    {
        KeptAudioTiming copy = timing;
        copy.microphone.samples = microphone.taken;
        copy.farSide.samples = farSide.taken;
        return copy;
    }
};

KeptCallAudioRecorder::KeptCallAudioRecorder(
    QString folder, KeptAudioTiming timing, Clock &clock, std::shared_ptr<SerialExecutor> executor, qint64 capSamples)
    : m_folder(std::move(folder))
    , m_clock(clock)
    , m_executor(std::move(executor))
    , m_state(std::make_shared<State>())
{
    // The cap applies to each track separately. A negative one becomes 0: no samples are kept and
    // the first append marks its track truncated.
    m_state->cap = std::max<qint64>(capSamples, 0);
    m_state->timing = std::move(timing);
    m_state->files.folder = m_folder;
    // The timing is on disk from the start: a call cut short by a crash is found by it.
    postWrite(false);
}

// Does not wait for the last write, which runs on the executor with its own hold on the state.
// After close or discard it posts nothing.
KeptCallAudioRecorder::~KeptCallAudioRecorder()
{
    close();
}

void KeptCallAudioRecorder::append(KeptTrack which, std::span<const qint16> samples, qint64 streamIndex)
{
    if (samples.empty())
        return;
    const QDateTime now = m_clock.now();
    bool post = false;
    {
        State &state = *m_state;
        std::lock_guard lock(state.lock);
        if (state.closed)
            return;
        State::Track &track = state.track(which);
        KeptTrackTiming &timing = state.timing.track(which);
        const qint64 room = state.cap - track.taken;
        if (room <= 0) {
            // Only the first refusal counts as a change. No job is posted here; the flag goes to
            // disk with the next one, at the latest the one from close.
            state.timingChanged = state.timingChanged || !timing.truncated;
            timing.truncated = true;
            return;
        }
        const auto given = qint64(samples.size());
        // With a cap of 100 and 80 taken, a block of 50 keeps its first 20 samples and marks the
        // track truncated.
        const qint64 count = std::min(given, room);
        // The clock is read when the block arrives, taken as the moment its last sample was heard:
        // half a second of samples arriving at 10:00:05 began at 10:00:04.5.
        const QDateTime begins = now.addMSecs(-millisecondsOf(given));
        const bool continues = track.nextStreamIndex && *track.nextStreamIndex == streamIndex;
        // If the kept samples would have ended at 10:00:03 and this block began at 10:00:04.5, the
        // 1500 ms between them call for a new anchor even though the stream indexes continue.
        // Exactly 1000 ms does not.
        const bool afterGap = !timing.anchors.isEmpty() && timing.timeOf(track.taken).msecsTo(begins) > gapMilliseconds;
        if (!continues || afterGap) {
            timing.anchors.append({ track.taken, streamIndex, begins });
            state.timingChanged = true;
        }
        track.pending.insert(track.pending.end(), samples.begin(), samples.begin() + count);
        track.taken += count;
        track.nextStreamIndex = streamIndex + given;
        if (count < given) {
            timing.truncated = true;
            state.timingChanged = true;
        }
        if (track.pending.size() >= writeBatchSamples && !state.writePosted) {
            state.writePosted = true;
            post = true;
        }
    }
    // Posted once the lock is released, since the job takes the same non-recursive mutex.
    if (post)
        postWrite(false);
}

// Turns a range of stream indexes into positions among the samples taken. With 50 taken from
// stream index 100 on, a chunk at 90 of length 30 marks samples 0 to 20, and one at 140 of the
// same length marks 40 to 50. A chunk wholly outside the kept samples marks nothing.
void KeptCallAudioRecorder::markUndecoded(KeptTrack which, qint64 streamIndex, qint64 count)
{
    if (count <= 0)
        return;
    {
        State &state = *m_state;
        std::lock_guard lock(state.lock);
        if (state.closed)
            return;
        const qint64 taken = state.track(which).taken;
        KeptTrackTiming &timing = state.timing.track(which);
        // A chunk may begin before the first sample kept (cut from audio heard before).
        const qint64 from = std::clamp<qint64>(timing.sampleOf(streamIndex).value_or(0), 0, taken);
        const qint64 to = std::clamp<qint64>(timing.sampleOf(streamIndex + count).value_or(0), 0, taken);
        if (to <= from)
            return;
        timing.addUndecoded({ from, to });
        state.timingChanged = true;
    }
    // Does not wait for a full batch: the mark goes to disk together with whatever samples are
    // pending.
    postWrite(false);
}

bool KeptCallAudioRecorder::hasUndecoded() const
{
    std::lock_guard lock(m_state->lock);
    return !m_state->timing.microphone.undecoded.isEmpty() || !m_state->timing.farSide.undecoded.isEmpty();
}

// The counts include samples still waiting to be written, so they can run ahead of the files.
KeptAudioTiming KeptCallAudioRecorder::timing() const
{
    std::lock_guard lock(m_state->lock);
    return m_state->counted();
}

void KeptCallAudioRecorder::postWrite(bool finish)
{
    // The job takes what is pending when it runs, so one job writes what several appends posted.
    m_executor->post([state = m_state, finish] {
        std::vector<qint16> microphone;
        std::vector<qint16> farSide;
        std::optional<KeptAudioTiming> timing;
        {
            std::lock_guard lock(state->lock);
            // Swapping the samples out keeps the lock short: append is not held up by the disk
            // writes below.
            microphone.swap(state->microphone.pending);
            farSide.swap(state->farSide.pending);
            state->writePosted = false;
            if (state->timingChanged || finish) {
                state->timingChanged = false;
                // Copied under the same lock as the swap, so its counts end exactly at the samples
                // this job or earlier ones took out.
                timing = state->counted();
            }
        }
        KeptFiles &files = state->files;
        files.write(KeptTrack::microphone, microphone);
        files.write(KeptTrack::farSide, farSide);
        if (finish)
            files.sync();
        // After the samples it counts, so a timing on disk never counts samples that are not there.
        if (timing)
            files.writeTiming(*timing);
        if (finish)
            files.closeAll();
    });
}

void KeptCallAudioRecorder::close()
{
    {
        std::lock_guard lock(m_state->lock);
        if (m_state->closed)
            return;
        // Set under the lock before the last job is posted, so append cannot add samples that no
        // job would write. Only the first call posts.
        m_state->closed = true;
    }
    postWrite(true);
}

// Works after close as well, since it does not look at the flag first. Setting it also keeps the
// destructor from posting a write that would make the folder again.
void KeptCallAudioRecorder::discard()
{
    {
        std::lock_guard lock(m_state->lock);
        m_state->closed = true;
        m_state->microphone.pending.clear();
        m_state->farSide.pending.clear();
        m_state->timingChanged = false;
    }
    // Goes through the executor so that write jobs queued earlier run first and cannot bring files
    // back after the removal.
    m_executor->post([state = m_state] {
        state->files.closeAll();
        KeptCallAudio::remove(state->files.folder);
    });
}

} // namespace velmora
