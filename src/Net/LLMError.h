#pragma once

#include "Config/LLMModel.h"
#include "Platform/Async/Errors.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace velmora {

// A failed language-model call, named by the provider or service that failed ("OpenAI",
// "Backend", "Backend (BACKEND_URL)", "Orchestrate", "Ensemble", ...). Other services reuse it
// for their own HTTP failures; userMessage() is the one text shown for it.
class LLMError final : public Error
{
public:
    enum class Kind {
        missingKey, // the named provider or service can't be used in this configuration
        http, // the named service answered with a non-success status
        badResponse, // the named service answered, but its reply was unusable
    };

    static LLMError missingKey(QString name);
    static LLMError http(QString name, int status, QString body);
    static LLMError badResponse(QString name);
    // Under the provider's display name.
    static LLMError http(LLMProvider provider, int status, QByteArray body);

    Kind kind() const { return m_kind; }
    const QString &name() const { return m_name; }
    // 0 unless `http`.
    int httpStatus() const { return m_status; }
    const QString &bodyText() const { return m_body; }
    QByteArray body() const { return m_body.toUtf8(); }

    // The error description shown to users.
    QString userMessage() const override;

    // 502, 503 or 504 whose body reads like a proxy's or load balancer's page.
    static bool isGatewayOutage(int code, const QString &body);
    // A short plain sentence the backend wrote for people.
    static std::optional<QString> serverSentence(const QString &body);
    // The trimmed "error" string of a JSON object body.
    static std::optional<QString> appMessage(const QString &body);
    // Tags become blanks, runs of white space one blank, ends trimmed.
    static QString collapsedText(const QString &text);

private:
    LLMError(Kind kind, QString name, int status, QString body);

    Kind m_kind;
    QString m_name;
    int m_status;
    QString m_body;
};

} // namespace velmora
