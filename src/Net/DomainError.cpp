/*
 * Implements errors that carry a domain and a code; their text is kept by the Error base and read
 * back through message().
 */
#include "Net/DomainError.h"

using namespace Qt::StringLiterals;

namespace velmora {

DomainError::DomainError(QString domain, int code, QString description)
    : Error(std::move(description))
    , m_domain(std::move(domain))
    , m_code(code)
{ }

DomainError::~DomainError() = default;

QString DomainError::userMessage() const
{
    return message();
}

const QString URLTransportError::urlDomain = u"URLError"_s;

URLTransportError::URLTransportError(int networkError, QString description)
    : DomainError(urlDomain, networkError, std::move(description))
{ }

} // namespace velmora
