#pragma once

#include <QSet>
#include <QString>

namespace velmora {

class UserDefaults;

namespace appstate {

// After a sign-in: the organisation name of the user's own sign-in address joins the
// transcription glossary, unless it is there already or the user rejected it. Addresses of
// other people (meeting attendees) are only ever offered, never applied. Whether the glossary
// changed.
bool applySignInDomainToGlossary(UserDefaults &defaults, const QString &signInEmail, const QSet<QString> &rejectedKeys);

} // namespace appstate

} // namespace velmora
