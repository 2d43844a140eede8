#pragma once

#include "Transcription/ZadazidERNativeBackend.h"

#include <vector>

namespace velmora::test {

// The native recognizer as a test scripts it: it records the windows it is given and answers
// with its text and tokens, or fails.
class ScriptedNative final : public ZadazidERSpeechBackend
{
public:
    QCoro::Task<void> prewarm(TaskContext, QString path) override
    {
        prewarmedWith = path;
        co_return;
    }
    QCoro::Task<ZadazidERRecognition> transcribe(TaskContext, std::vector<float> samples) override
    {
        windows.push_back(qsizetype(samples.size()));
        if (fail)
            throw ZadazidERNativeError(ZadazidERNativeError::Kind::invalidResult);
        co_return ZadazidERRecognition::validated(text, tokens, qint64(samples.size()), 0.01);
    }
    QCoro::Task<void> shutdown(TaskContext) override
    {
        ++shutdowns;
        co_return;
    }
    QString prewarmedWith;
    std::vector<qsizetype> windows;
    bool fail = false;
    QString text = QStringLiteral("привет");
    QList<ZadazidERToken> tokens { { 5, QStringLiteral("\u2581привет"), 0.0, 0.04 } };
    int shutdowns = 0;
};

} // namespace velmora::test
