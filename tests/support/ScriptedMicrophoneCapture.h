#pragma once

// A microphone for dictation tests: the test says what it hears, and whether it can start.
// Header-only, for test binaries that link the services library.

#include "Platform/Async/Errors.h"
#include "Transcription/PromptDictation.h"

#include <vector>

namespace velmora::test {

struct ScriptedMicrophoneCapture
{
    PromptDictation::Deliver deliver;
    bool failStart = false;

    PromptDictation::Capture capture()
    {
        return { [this](TaskContext, PromptDictation::Deliver handler) -> QCoro::Task<void> {
                    if (failStart)
                        throw Error(QStringLiteral("no microphone"));
                    deliver = std::move(handler);
                    co_return;
                },
            [] {} };
    }
    // One second of steady sound.
    void speakOneSecond() { deliver(std::vector<qint16>(16000, 1000)); }
};

} // namespace velmora::test
