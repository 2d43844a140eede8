#pragma once

#include "Platform/Async/Errors.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QUuid>

#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

namespace velmora {

class Clock;
class SerialExecutor;

// The two tracks of a call.
enum class KeptTrack { microphone, farSide };

// Where a kept track's samples lie in time: from file sample `sample` on they follow one another
// from `at`, and the capture counted that sample as `streamIndex`. A pause, or a capture that
// started counting again, begins a new anchor.
struct KeptAudioAnchor
{
    qint64 sample = 0;
    qint64 streamIndex = 0;
    QDateTime at;
    bool operator==(const KeptAudioAnchor &) const = default;
};

// File samples [start, end).
struct KeptAudioSpan
{
    qint64 start = 0;
    qint64 end = 0;
    bool operator==(const KeptAudioSpan &) const = default;
};

struct KeptTrackTiming
{
    QList<KeptAudioAnchor> anchors;
    // What no engine decoded while the call was recorded: sorted, overlapping spans merged.
    QList<KeptAudioSpan> undecoded;
    // The samples the file held when this was written (a file cut short by a crash may hold more).
    qint64 samples = 0;
    // Samples beyond the cap were not kept.
    bool truncated = false;

    bool operator==(const KeptTrackTiming &) const = default;
    // When the file's sample was heard; the first anchor's time extrapolated before it.
    QDateTime timeOf(qint64 sample) const;
    // The file sample the capture counted as `streamIndex`: by the latest anchor at or before it
    // (a capture that counted again from 0 is the latest); none before the first anchor.
    std::optional<qint64> sampleOf(qint64 streamIndex) const;
    // Adds the span, merged with those it overlaps or touches.
    void addUndecoded(KeptAudioSpan span);
};

// What is kept beside a call's two tracks: which call, the language and glossary its engine was
// given, whether its microphone was out of the loudspeakers' reach, and each track's timing.
// Stored as "timing.json".
struct KeptAudioTiming
{
    QUuid callID;
    QDateTime startedAt;
    QString language;
    QString glossary;
    bool microphoneIsolated = false;
    // Whom the call was recorded for: a call the app never saved is filed under them.
    std::optional<QString> owner;
    // The recording stopped and its call was saved: a timing without it was cut short (a crash, a
    // kill, a quit while recording), and its saved call may not know what waits.
    bool stopped = false;
    KeptTrackTiming microphone;
    KeptTrackTiming farSide;

    bool operator==(const KeptAudioTiming &) const = default;
    KeptTrackTiming &track(KeptTrack which) { return which == KeptTrack::microphone ? microphone : farSide; }
    const KeptTrackTiming &track(KeptTrack which) const
    {
        return which == KeptTrack::microphone ? microphone : farSide;
    }

    QByteArray encoded() const;
    // Throws DecodingError.
    static KeptAudioTiming decoded(const QByteArray &bytes);
};

// A call's audio kept on disk until its words are made: a private folder per call, named by its
// id in upper-case UUID text, under a root beside the saved calls, holding "microphone.pcm" and
// "far-side.pcm" (16 kHz mono 16-bit little-endian samples, nothing else) and "timing.json". The
// folder and every file are owner-only. A folder's name comes only from an id, never from what a
// file holds, so nothing read can point outside the root. Every function works synchronously on
// the calling thread.
namespace KeptCallAudio {

constexpr int sampleRate = 16000;

QString folderOf(const QString &root, const QUuid &id);
QString trackPath(const QString &folder, KeptTrack track);
QString timingPath(const QString &folder);
// The calls with a folder under `root`; nothing when it cannot be listed.
QList<QUuid> calls(const QString &root);
// None when the file is missing or does not decode.
std::optional<KeptAudioTiming> readTiming(const QString &folder);
// Says in the folder's timing that its call stopped and its saved file tells what waits; false
// when the timing could not be read or written.
bool markStopped(const QString &folder);
// The samples the track's file holds.
qint64 trackSamples(const QString &folder, KeptTrack track);
// Up to `count` samples from `start`; fewer where the file ends. Throws an Error when the file
// cannot be read.
std::vector<qint16> readSamples(const QString &folder, KeptTrack track, qint64 start, qint64 count);
// Removes the folder's files and the folder; true when nothing of it is left.
bool remove(const QString &folder);

} // namespace KeptCallAudio

// Writes a running call's two tracks and their timing as they are captured. append() runs on the
// capture threads, inside their chunk buffer's lock: it only copies into a small buffer under a
// lock of its own (the last one taken) and posts the write; markUndecoded() and the rest run on
// the owner's thread. The files are written on `executor`, in order, so a job posted there after
// close() finds them whole. Past `capSamples` a track keeps nothing more and says it was
// truncated; a write that fails (a full disk) stops that track's writes and is remembered.
class KeptCallAudioRecorder final
{
public:
    // Three hours a track: 346 MB each.
    static constexpr qint64 defaultCapSamples = qint64(KeptCallAudio::sampleRate) * 3 * 3600;

    KeptCallAudioRecorder(QString folder, KeptAudioTiming timing, Clock &clock,
        std::shared_ptr<SerialExecutor> executor, qint64 capSamples = defaultCapSamples);
    // Closes it.
    ~KeptCallAudioRecorder();
    Q_DISABLE_COPY_MOVE(KeptCallAudioRecorder)

    const QString &folder() const { return m_folder; }
    // Capture thread: the track's converted samples, the first of which the capture counted as
    // `streamIndex`.
    void append(KeptTrack track, std::span<const qint16> samples, qint64 streamIndex);
    // The capture's samples [streamIndex, streamIndex + count) reached no engine that could
    // decode them.
    void markUndecoded(KeptTrack track, qint64 streamIndex, qint64 count);
    bool hasUndecoded() const;
    // The timing as it stands, with the samples taken so far.
    KeptAudioTiming timing() const;
    // Takes no more samples; what it took is written and synced, and the timing with it, by a job
    // of the executor (the call does not wait for it). The timing leaves it unsaid whether the
    // call was saved: KeptCallAudio::markStopped() says so once its save landed.
    void close();
    // Takes no more samples and removes the folder once the writes queued before have ended.
    void discard();

private:
    struct State;
    // Posts a job that writes what is pending (and the timing when it changed); `finish` syncs and
    // closes the files after.
    void postWrite(bool finish);

    const QString m_folder;
    Clock &m_clock;
    const std::shared_ptr<SerialExecutor> m_executor;
    // Shared with the jobs on the executor, which may run after the recorder is gone.
    const std::shared_ptr<State> m_state;
};

} // namespace velmora
