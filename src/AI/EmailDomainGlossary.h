#pragma once

#include <QString>
#include <QStringList>

namespace velmora {

// The organisation behind an e-mail address's domain, as a glossary term; nothing for the public
// mail services. Pure; safe on any thread.
namespace EmailDomainGlossary {

// Zero or one names: "ana@mail.acme-labs.co.uk" gives "Acme Labs", "bo@ibm.com" gives "IBM".
QStringList candidates(const QString &email);

} // namespace EmailDomainGlossary

} // namespace velmora
