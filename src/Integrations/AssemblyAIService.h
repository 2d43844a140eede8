#pragma once

#include "Models/Integrations/DiarizedUtterance.h"
#include "Platform/Async/Errors.h"
#include "Platform/Async/TaskContext.h"
#include "Platform/Settings/UserDefaults.h"

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <optional>

class QNetworkAccessManager;

namespace velmora {

class Sleeper;

class AssemblyAIError final : public Error
{
public:
    enum class Kind { http, failed, missingKey, badURL, timedOut };

    static AssemblyAIError http(int status);
    static AssemblyAIError failed(const QString &message);
    static AssemblyAIError missingKey();
    static AssemblyAIError badURL();
    static AssemblyAIError timedOut();

    Kind kind() const { return m_kind; }
    int status() const { return m_status; }

private:
    AssemblyAIError(Kind kind, int status, QString description);

    Kind m_kind;
    int m_status;
};

// Speaker labelling of a finished call with the user's own AssemblyAI key: upload, a job with
// speaker labels, polls every 3 s (at most 200), the utterances.
namespace AssemblyAIService {

inline constexpr int maximumPolls = 200;

struct Options
{
    Sleeper *sleeper = nullptr; // the system sleeper when null
    QString baseURL; // defaultBaseURL() when empty
};

QString defaultBaseURL(); // "https://api.assemblyai.com"

// The call audio is streamed from `wavPath`; the glossary is read from `defaults`. Throws
// AssemblyAIError, the transport errors of the upload and create requests, or CancellationError.
QCoro::Task<QList<DiarizedUtterance>> diarize(TaskContext context, QString wavPath, QString apiKey,
    std::optional<int> speakersExpected, QString language, UserDefaults defaults, QNetworkAccessManager &session,
    Options options = {});

// A poll's reply: the utterances of a completed job (those without a speaker or text left out),
// none while it still runs. Throws AssemblyAIError::failed for a failed job or a reply that
// cannot be read.
std::optional<QList<DiarizedUtterance>> decodeJob(const QByteArray &body);

// The upload's reply: its "upload_url"; the transcript request's reply: its "id". Both throw
// AssemblyAIError::failed for a reply without one.
QString decodeUploadURL(const QByteArray &body);
QString decodeTranscriptID(const QByteArray &body);

QJsonObject transcriptPayload(
    const QString &audioURL, std::optional<int> speakersExpected, const QStringList &keyterms, const QString &language);

// A whole number from a JSON number (a fraction is cut towards zero); none for anything else or
// a number beyond 64 bits.
std::optional<qint64> intOrNil(const QJsonValue &value);

} // namespace AssemblyAIService

} // namespace velmora
