#include "Transcription/ZadazidERNativeBackend.h"

#include "Platform/Text/UnicodeText.h"

#include <QProcessEnvironment>

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace velmora {

ZadazidERNativeError::ZadazidERNativeError(Kind kind, qint64 code)
    : Error(u"native recognizer error %1 (%2)"_s.arg(int(kind)).arg(code))
    , m_kind(kind)
    , m_code(code)
{ }

QString ZadazidERNativeError::userMessage() const
{
    switch (m_kind) {
    case Kind::nativeFailure:
        return u"ZadazidER speech recognition failed ("_s + QString::number(m_code) + u")."_s;
    case Kind::unavailable:
        return u"The ZadazidER runtime is unavailable."_s;
    case Kind::diagnosticExportConfigured:
        return u"The ZadazidER runtime is unavailable in this launch configuration."_s;
    case Kind::incompatibleRuntime:
        return u"The ZadazidER runtime needs an app update."_s;
    case Kind::modelUnavailable:
        return u"The ZadazidER model is not ready."_s;
    case Kind::wrongModel:
        return u"The installed ZadazidER model is incompatible."_s;
    case Kind::notPrepared:
        return u"The ZadazidER model has not been prepared."_s;
    case Kind::invalidAudio:
        return u"The ZadazidER speech window is invalid."_s;
    case Kind::invalidResult:
        return u"The ZadazidER result has invalid timing."_s;
    }
    return message();
}

ZadazidERRecognition ZadazidERRecognition::validated(const std::optional<QString> &text,
    const QList<ZadazidERToken> &tokens, qint64 audioSampleCount, double elapsedSeconds)
{
    const auto invalid = [] { return ZadazidERNativeError(ZadazidERNativeError::Kind::invalidResult); };
    if (audioSampleCount < ZadazidERNativeBackend::minimumWindowSamples
        || audioSampleCount > ZadazidERNativeBackend::maximumWindowSamples)
        throw invalid();
    if (!std::isfinite(elapsedSeconds) || elapsedSeconds < 0 || !text)
        throw invalid();
    ZadazidERRecognition recognition;
    recognition.text = text::trimmed(*text);
    recognition.elapsedSeconds = elapsedSeconds;
    if (recognition.text.isEmpty() != tokens.isEmpty())
        throw invalid();
    if (qint64(tokens.size()) > (audioSampleCount + 639) / 640 * 10)
        throw invalid();
    const double duration = double(audioSampleCount) / 16'000;
    constexpr double tolerance = 0.040001;
    double previousStart = 0;
    double previousEnd = 0;
    recognition.tokens.reserve(tokens.size());
    for (const ZadazidERToken &token : tokens) {
        if (token.id < 0 || token.id > 1023 || token.text.isEmpty())
            throw invalid();
        if (!std::isfinite(token.start) || !std::isfinite(token.end))
            throw invalid();
        if (token.start < previousStart || token.start < 0 || token.end < previousEnd)
            throw invalid();
        if (!(token.start < duration) || !(token.start < token.end))
            throw invalid();
        if (token.end - token.start > tolerance || token.end > duration + tolerance)
            throw invalid();
        ZadazidERToken kept = token;
        kept.end = std::min(duration, token.end);
        recognition.tokens.append(kept);
        previousStart = token.start;
        previousEnd = token.end;
    }
    return recognition;
}

ZadazidERSpeechBackend::~ZadazidERSpeechBackend() = default;

QCoro::Task<void> ZadazidERNativeBackend::prewarm(TaskContext context, QString)
{
    context.checkCancellation();
    if (!allowsRuntimeEnvironment(processEnvironment()))
        throw ZadazidERNativeError(ZadazidERNativeError::Kind::diagnosticExportConfigured);
    throw ZadazidERNativeError(ZadazidERNativeError::Kind::unavailable);
    co_return;
}

QCoro::Task<ZadazidERRecognition> ZadazidERNativeBackend::transcribe(TaskContext context, std::vector<float> samples)
{
    context.checkCancellation();
    if (!allowsRuntimeEnvironment(processEnvironment()))
        throw ZadazidERNativeError(ZadazidERNativeError::Kind::diagnosticExportConfigured);
    if (!acceptsWindow(samples))
        throw ZadazidERNativeError(ZadazidERNativeError::Kind::invalidAudio);
    // Nothing is ever prepared without the framework.
    throw ZadazidERNativeError(ZadazidERNativeError::Kind::notPrepared);
    co_return ZadazidERRecognition();
}

QCoro::Task<void> ZadazidERNativeBackend::shutdown(TaskContext)
{
    co_return;
}

bool ZadazidERNativeBackend::acceptsWindow(const std::vector<float> &samples)
{
    const auto count = qint64(samples.size());
    if (count < minimumWindowSamples || count > maximumWindowSamples)
        return false;
    return std::all_of(samples.begin(), samples.end(),
        [](float sample) { return std::isfinite(sample) && std::fabs(sample) <= 1.0f; });
}

bool ZadazidERNativeBackend::allowsRuntimeEnvironment(const QHash<QString, QString> &environment)
{
    static const QString blocking[] = { u"TRANSCRIBE_DUMP_DIR"_s, u"TRANSCRIBE_DUMP_ALL_BLOCKS"_s,
        u"TRANSCRIBE_DUMP_SUB_BLOCKS"_s, u"TRANSCRIBE_SORTFORMER_OFFLINE_DUMP"_s,
        u"TRANSCRIBE_SORTFORMER_COMPRESS_DUMP"_s, u"TRANSCRIBE_MEL_FROM_REF"_s, u"GGML_METAL_CAPTURE_COMPUTE"_s };
    for (const QString &name : blocking) {
        if (environment.contains(name))
            return false;
    }
    return true;
}

QHash<QString, QString> ZadazidERNativeBackend::processEnvironment()
{
    const QProcessEnvironment system = QProcessEnvironment::systemEnvironment();
    QHash<QString, QString> environment;
    for (const QString &name : system.keys())
        environment.insert(name, system.value(name));
    return environment;
}

} // namespace velmora
