#include "SignInDomainGlossary.h"

#include "AI/EmailDomainGlossary.h"
#include "AI/GlossaryAutoApply.h"
#include "Config/Log.h"
#include "Models/GlossaryAddition.h"
#include "Platform/Settings/UserDefaults.h"

using namespace Qt::StringLiterals;

namespace velmora::appstate {

bool applySignInDomainToGlossary(UserDefaults &defaults, const QString &signInEmail, const QSet<QString> &rejectedKeys)
{
    const QString glossaryKey = u"transcription.glossary"_s;
    QList<ConnectedGlossarySuggestion> suggestions;
    for (const QString &name : EmailDomainGlossary::candidates(signInEmail))
        suggestions.append(ConnectedGlossarySuggestion { name, u"Your sign-in domain"_s, {} });
    if (suggestions.isEmpty())
        return false;
    const QString existing = defaults.string(glossaryKey).value_or(QString());
    QStringList adding;
    // A term past the glossary's 200 would be written and then silently ignored.
    for (const QString &term : GlossaryAutoApply::termsToAdd(suggestions, existing, rejectedKeys))
        if (!Glossary::additionRefusal(term, existing))
            adding.append(term);
    if (adding.isEmpty())
        return false;
    defaults.setString(glossaryKey, GlossaryAutoApply::merge(existing, adding));
    // The term names the user's employer: it stays out of the log.
    qCInfo(Log::transcribe, "event=glossary_auto_apply reason=sign_in_domain terms=%d", int(adding.size()));
    return true;
}

} // namespace velmora::appstate
