/*
 * Builds the engine's coded errors and converts progress reports to and from JSON. The error
 * classes pass their parts down to one function that composes the final message, so code and
 * details appear both in the text and as separate values. Progress objects clamp their fraction
 * when constructed, while decoding validates the fields and then restores the fraction unchanged.
 * A caught exception of any kind can be turned into one line of text for use inside another
 * error's details.
 */
#include "DudodidIDE/GraniteDiagnostics.h"

#include "DudodidIDE/GraniteJson.h"

#include <QJsonValue>

#include <array>
#include <cmath>
#include <limits>
#include <utility>

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

// Code "GMLX-OP-001", sentence "Loading was cancelled." and details "operation=Loading" give
// "[GMLX-OP-001] Loading was cancelled. Technical details: operation=Loading." Without details the
// text ends as the sentence does.
QString describe(const QString &code, const QString &sentence, const std::optional<QString> &details)
{
    QString text = u"["_s + code + u"] "_s + sentence;
    // Exactly one closing full stop, also after details that end in one.
    if (details)
        text += u" Technical details: "_s + *details + (details->endsWith(u'.') ? u""_s : u"."_s);
    return text;
}

// Serves both writing and reading of phases, so each text must be unique and stay the same for
// stored reports to remain readable.
constexpr std::array<std::pair<GraniteOperationPhase, const char16_t *>, 5> phaseNames { {
    { GraniteOperationPhase::loadingAudio, u"loading_audio" },
    { GraniteOperationPhase::extractingFeatures, u"extracting_features" },
    { GraniteOperationPhase::transcribing, u"transcribing" },
    { GraniteOperationPhase::formatting, u"formatting" },
    { GraniteOperationPhase::complete, u"complete" },
} };

// Absent for a missing key or null; `ok` cleared for anything but an integer.
std::optional<int> optionalInt(const QJsonValue &value, bool &ok)
{
    if (value.isUndefined() || value.isNull())
        return std::nullopt;
    const std::optional<int> number = granite_json::integer<int>(value);
    // The flag is only ever cleared, so one flag can collect the result of several fields and be
    // tested once at the end.
    ok = ok && number.has_value();
    return number;
}

} // namespace

// The base class is initialised first and reads code and details before the members below take
// them over by move.
GraniteDiagnosticError::GraniteDiagnosticError(QString code, const QString &sentence, std::optional<QString> details)
    : Error(describe(code, sentence, details))
    , m_code(std::move(code))
    , m_details(std::move(details))
{ }

GraniteDiagnosticError::~GraniteDiagnosticError() = default;

GraniteOperationError::GraniteOperationError(
    Kind kind, QString code, QString operation, const QString &sentence, QString details)
    : GraniteDiagnosticError(std::move(code), sentence, std::move(details))
    , m_kind(kind)
    , m_operation(std::move(operation))
{ }

GraniteOperationError GraniteOperationError::cancelled(const QString &operation)
{
    return GraniteOperationError(
        Kind::cancelled, u"GMLX-OP-001"_s, operation, operation + u" was cancelled."_s, u"operation="_s + operation);
}

// Operation "Loading" with details "disk full" yields the sentence "Loading failed." and the
// details "operation=Loading; underlying=disk full".
GraniteOperationError GraniteOperationError::underlying(
    const QString &code, const QString &operation, const QString &details)
{
    return GraniteOperationError(Kind::underlying, code, operation, operation + u" failed."_s,
        u"operation="_s + operation + u"; underlying="_s + details);
}

QString rawValue(GraniteOperationPhase phase)
{
    return granite_json::nameIn(phaseNames, phase);
}

std::optional<GraniteOperationPhase> graniteOperationPhaseFromRawValue(const QString &raw)
{
    return granite_json::valueIn<GraniteOperationPhase>(phaseNames, raw);
}

// The test for >= 0 is false for NaN, which therefore becomes 0; 1.2 becomes 1 and -0.5 becomes 0.
GraniteOperationProgress::GraniteOperationProgress(GraniteOperationPhase phase, double fractionCompleted,
    QString message, std::optional<int> chunkIndex, std::optional<int> chunkCount)
    : phase(phase)
    , fractionCompleted(fractionCompleted >= 0 ? std::min(fractionCompleted, 1.0) : 0.0)
    , message(std::move(message))
    , chunkIndex(chunkIndex)
    , chunkCount(chunkCount)
{ }

QJsonObject GraniteOperationProgress::toJson() const
{
    QJsonObject object {
        { u"phase"_s, rawValue(phase) },
        { u"fractionCompleted"_s, fractionCompleted },
        { u"message"_s, message },
    };
    // Absent values are left out, not written as null; fromJson() reads both forms as absent.
    if (chunkIndex)
        object.insert(u"chunkIndex"_s, *chunkIndex);
    if (chunkCount)
        object.insert(u"chunkCount"_s, *chunkCount);
    return object;
}

std::optional<GraniteOperationProgress> GraniteOperationProgress::fromJson(const QJsonObject &object)
{
    const QJsonValue phase = object.value(u"phase"_s);
    const QJsonValue fraction = object.value(u"fractionCompleted"_s);
    const QJsonValue message = object.value(u"message"_s);
    if (!phase.isString() || !fraction.isDouble() || !message.isString())
        return std::nullopt;
    const std::optional<GraniteOperationPhase> decodedPhase = graniteOperationPhaseFromRawValue(phase.toString());
    if (!decodedPhase)
        return std::nullopt;
    bool ok = true;
    const std::optional<int> chunkIndex = optionalInt(object.value(u"chunkIndex"_s), ok);
    const std::optional<int> chunkCount = optionalInt(object.value(u"chunkCount"_s), ok);
    if (!ok)
        return std::nullopt;
    // Built with 0 and assigned afterwards to get past the constructor's clamping, so a stored 1.5
    // stays 1.5.
    GraniteOperationProgress progress(*decodedPhase, 0, message.toString(), chunkIndex, chunkCount);
    progress.fractionCompleted = fraction.toDouble();
    return progress;
}

// The pointer must hold an exception, because rethrowing a null one is undefined.
QString graniteFailureText(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const GraniteDiagnosticError &diagnostic) {
        // The description already opens with the code in brackets, so the result reads
        // "GMLX-OP-001: [GMLX-OP-001] ...". This handler must stand before the general one, which
        // would otherwise take these errors too.
        return diagnostic.diagnosticCode() + u": "_s + diagnostic.errorDescription();
    } catch (...) {
        return u"error: "_s + errorDescription(std::current_exception());
    }
}

} // namespace velmora
