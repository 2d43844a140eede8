#pragma once

#include "Platform/Async/Errors.h"

#include <QString>

namespace velmora {

// A refusal of the account service, or an answer the app cannot use; userMessage() is the text
// the sign-in views show.
class KestromAuthError final : public Error
{
public:
    enum class Kind {
        http, // a non-2xx answer, or status 0 for a request refused before it was sent
        noBackend,
        badResponse,
    };

    // `message` is shown as it stands when not empty; a server's text must be boundedServerText()
    // first.
    static KestromAuthError http(int status, QString message);
    static KestromAuthError noBackend();
    static KestromAuthError badResponse();

    Kind kind() const { return m_kind; }
    int status() const { return m_status; }
    const QString &serverMessage() const { return m_serverMessage; }
    QString userMessage() const override;

    // A server's text as the app may show it: line breaks, tabs and other control and
    // direction-changing characters become spaces, runs of white space one space, the ends
    // trimmed, then at most 500 characters.
    static QString boundedServerText(const QString &text);

    friend bool operator==(const KestromAuthError &a, const KestromAuthError &b)
    {
        return a.m_kind == b.m_kind && a.m_status == b.m_status && a.m_serverMessage == b.m_serverMessage;
    }

private:
    KestromAuthError(Kind kind, int status, QString message);

    Kind m_kind;
    int m_status;
    QString m_serverMessage;
};

} // namespace velmora
