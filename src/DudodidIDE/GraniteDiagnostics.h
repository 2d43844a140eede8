#pragma once

#include "Platform/Async/Errors.h"

#include <QJsonObject>
#include <QString>

#include <optional>

namespace velmora {

// The error interface of the Granite engine: a code "GMLX-<AREA>-NNN", key=value details and a
// description "[code] sentence Technical details: details." built from both. message() holds
// that description.
class GraniteDiagnosticError : public Error
{
public:
    ~GraniteDiagnosticError() override;

    const QString &diagnosticCode() const { return m_code; }
    // Never absent for the engine's own errors.
    const std::optional<QString> &technicalDetails() const { return m_details; }
    const QString &errorDescription() const { return message(); }

protected:
    // `sentence` says what failed; it keeps its own full stop where it has one.
    GraniteDiagnosticError(QString code, const QString &sentence, std::optional<QString> details);

private:
    QString m_code;
    std::optional<QString> m_details;
};

// A cancelled operation, or a lower layer's failure wrapped with a code and operation name.
class GraniteOperationError final : public GraniteDiagnosticError
{
public:
    enum class Kind { cancelled, underlying };

    static GraniteOperationError cancelled(const QString &operation);
    static GraniteOperationError underlying(const QString &code, const QString &operation, const QString &details);

    Kind kind() const { return m_kind; }
    const QString &operation() const { return m_operation; }

private:
    GraniteOperationError(Kind kind, QString code, QString operation, const QString &sentence, QString details);

    Kind m_kind;
    QString m_operation;
};

enum class GraniteOperationPhase { loadingAudio, extractingFeatures, transcribing, formatting, complete };

QString rawValue(GraniteOperationPhase phase);
std::optional<GraniteOperationPhase> graniteOperationPhaseFromRawValue(const QString &raw);

// One progress report of a long engine operation.
struct GraniteOperationProgress
{
    // Clamps the fraction into 0…1 (not a number counts as 0).
    GraniteOperationProgress(GraniteOperationPhase phase, double fractionCompleted, QString message,
        std::optional<int> chunkIndex = std::nullopt, std::optional<int> chunkCount = std::nullopt);

    GraniteOperationPhase phase;
    double fractionCompleted;
    QString message;
    std::optional<int> chunkIndex;
    std::optional<int> chunkCount;

    QJsonObject toJson() const;
    // None on a missing required key, a wrong type or an unknown phase; the fraction is kept as read.
    static std::optional<GraniteOperationProgress> fromJson(const QJsonObject &object);

    friend bool operator==(const GraniteOperationProgress &, const GraniteOperationProgress &) = default;
};

// The text form of a caught failure for a detail value: its kind and message.
QString graniteFailureText(const std::exception_ptr &error);

} // namespace velmora
