#include "CallAudioActivityReader.h"

#include "Detection/CallAppIdentities.h"
#include "Platform/Async/TaskContext.h"

#include <QCoreApplication>

namespace velmora::CallAudioActivityReader {

QCoro::Task<std::optional<QList<CallAudioActivity>>> read(TaskContext context)
{
    // The reader lives for the whole run (see PulseAudioStreamReader::shared()).
    co_return co_await read(context, *PulseAudioStreamReader::shared());
}

QCoro::Task<std::optional<QList<CallAudioActivity>>> read(TaskContext context, SoundServerStreamReader &reader)
{
    const std::optional<QList<SoundServerStream>> streams = co_await reader.streams(context);
    if (!streams)
        co_return std::nullopt;
    co_return activities(
        *streams, QCoreApplication::applicationPid(), [](qint64 pid) { return ProcessList::process(pid); });
}

QList<CallAudioActivity> activities(const QList<SoundServerStream> &streams, qint64 ownPid, const ProcessLookup &lookup)
{
    struct Entry
    {
        QString processKey;
        CallAudioActivity activity;
    };
    QList<Entry> entries;
    for (const SoundServerStream &stream : streams) {
        if (stream.processID && *stream.processID == ownPid)
            continue;
        const std::optional<ProcessList::RunningProcess> process
            = stream.processID && lookup ? lookup(*stream.processID) : std::nullopt;
        QStringList identities;
        if (stream.flatpakID)
            identities << *stream.flatpakID;
        if (process) {
            if (process->flatpakID)
                identities << *process->flatpakID;
            identities << process->binaryName;
        }
        identities << stream.processBinary;
        const QString bundleID = CallAppIdentities::bundleID(identities);
        if (bundleID.isEmpty())
            continue;
        // Streams of one process make one entry, as the process's own audio object would.
        const QString processKey = stream.processID ? QString::number(*stream.processID) : u'#' + bundleID;
        auto it
            = std::find_if(entries.begin(), entries.end(), [&](const Entry &e) { return e.processKey == processKey; });
        if (it == entries.end()) {
            entries << Entry { processKey, { bundleID, false, false } };
            it = entries.end() - 1;
        }
        if (!stream.corked) {
            if (stream.direction == SoundServerStream::recording)
                it->activity.inputRunning = true;
            else
                it->activity.outputRunning = true;
        }
    }
    QList<CallAudioActivity> result;
    result.reserve(entries.size());
    for (const Entry &entry : std::as_const(entries))
        result << entry.activity;
    return result;
}

} // namespace velmora::CallAudioActivityReader
