#pragma once

// An engine double for tests that drive real audio through code that transcribes it: it answers
// each chunk from a script, records what it was given, and counts its shutdowns. Header-only, for
// test binaries that link the services library.

#include "Platform/Async/Errors.h"
#include "Transcription/TranscriptionService.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <functional>
#include <optional>

namespace velmora::test {

class ScriptedTranscriptionService final : public TranscriptionService
{
public:
    struct Call
    {
        QByteArray wav;
        std::optional<QString> streamID;
        // Seconds of 16 kHz mono 16-bit audio in the chunk.
        double seconds() const { return double(wav.size() - 44) / 32000.0; }
    };

    // The reply to the chunk at `index` (0-based); may throw to fail it. By default: empty text.
    std::function<QString(int index, const Call &call)> reply;

    QList<Call> calls;
    int shutdowns = 0;

    using TranscriptionService::transcribe;
    QCoro::Task<QString> transcribe(TaskContext context, QByteArray wav) override
    {
        co_return co_await transcribe(context, wav, std::nullopt);
    }
    QCoro::Task<QString> transcribe(TaskContext context, QByteArray wav, std::optional<QString> streamID) override
    {
        context.checkCancellation();
        calls.append({ wav, streamID });
        co_return reply ? reply(int(calls.size()) - 1, calls.last()) : QString();
    }
    QCoro::Task<void> shutdown(TaskContext) override
    {
        ++shutdowns;
        co_return;
    }
};

} // namespace velmora::test
