#pragma once

#include "Detection/CallAudioActivity.h"
#include "Platform/ProcessList.h"
#include "Platform/SoundServerStreams.h"

#include <QList>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

// Which apps capture and which play audio right now, from the sound server's streams: one entry
// per process with open streams, a corked stream counting as stopped. Keeps no state.
namespace velmora::CallAudioActivityReader {

// The session's sound server through libpulse; none when it cannot be asked (no sample).
QCoro::Task<std::optional<QList<CallAudioActivity>>> read(TaskContext context);
QCoro::Task<std::optional<QList<CallAudioActivity>>> read(TaskContext context, SoundServerStreamReader &reader);

using ProcessLookup = std::function<std::optional<ProcessList::RunningProcess>(qint64 pid)>;

// The entries for a list of streams, in the order their processes first appear. This app's own
// process (`ownPid`) never counts. A process is named by the first identity the app table knows:
// the server's Flatpak id, the process's Flatpak id, its binary in /proc, the binary it announced;
// else by the first of those it has; a stream with none is left out.
QList<CallAudioActivity> activities(
    const QList<SoundServerStream> &streams, qint64 ownPid, const ProcessLookup &lookup);

} // namespace velmora::CallAudioActivityReader
