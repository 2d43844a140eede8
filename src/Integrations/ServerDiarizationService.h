#pragma once

#include "Config/ConfigEnvironment.h"
#include "Models/Integrations/DiarizedUtterance.h"
#include "Platform/Async/Errors.h"
#include "Platform/Async/TaskContext.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

class QNetworkAccessManager;

namespace velmora {

// Speaker labelling of a finished call on the backend: one WAV upload to /api/diarize with the
// account's token; the utterances come back in the service's order.
namespace ServerDiarizationService {

class Failure final : public Error
{
public:
    enum class Kind { http, notConfigured, notSignedIn, badResponse };

    static Failure http(int status, QString message);
    static Failure notConfigured();
    static Failure notSignedIn();
    static Failure badResponse();

    Kind kind() const { return m_kind; }
    int status() const { return m_status; }

private:
    Failure(Kind kind, int status, QString description);

    Kind m_kind;
    int m_status;
};

// The call audio is read from `wavPath` while it is sent, never held in memory whole. Throws
// Failure, URLTransportError, or an Error when the file cannot be read.
QCoro::Task<QList<DiarizedUtterance>> diarize(TaskContext context, QString wavPath, std::optional<QString> language,
    QString accessToken, QNetworkAccessManager &session,
    Config::Environment environment = Config::Environment::current());

// The utterances of a successful reply {"utterances": [{"speaker", "text", "startMs", "endMs"?}]};
// none when it lists none. Throws Failure::badResponse for any other shape.
QList<DiarizedUtterance> decodeUtterances(const QByteArray &body);

// The body: the file field "call.wav", then "language" when present, not empty and not "multi".
QByteArray multipartBody(const QByteArray &wav, const std::optional<QString> &language, const QByteArray &boundary);

} // namespace ServerDiarizationService

} // namespace velmora
