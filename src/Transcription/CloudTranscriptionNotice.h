#pragma once

#include "Models/Transcription/TranscriptionEngine.h"

#include <QString>
#include <QStringList>

#include <optional>

// Whether the notice on screen came from the cloud stream and is stale once the call has
// switched to another engine.
namespace velmora::CloudTranscriptionNotice {

// "Deepgram: ", "Deepgram microphone: ", "Cloud transcription is still connecting"; exact,
// case-sensitive prefixes.
const QStringList &prefixes();

// False after a switch to the cloud stream itself, and for no notice; else whether the notice
// begins with one of the prefixes.
bool shouldClear(const std::optional<QString> &notice, TranscriptionEngine switchedTo);

} // namespace velmora::CloudTranscriptionNotice
