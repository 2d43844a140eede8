/*
 * Derives the account key of a session, and converts and compares sessions field by field. A new
 * field has to be added to toJson, fromJson and sameKestromSession together, or it is lost on
 * saving or ignored when comparing.
 */
#include "Models/KestromSession.h"

#include "Platform/Text/UnicodeText.h"

using namespace Qt::StringLiterals;

namespace velmora {

std::optional<QString> KestromSession::accountScopeID() const
{
    // A user id of blanks only counts as absent and falls through to the e-mail.
    if (userID) {
        QString id = text::trimmed(*userID);
        if (!id.isEmpty())
            return id;
    }
    const QString address = text::lowercased(text::trimmed(email));
    // The prefix keeps an e-mail key apart from a user id that happens to have the same text.
    if (!address.isEmpty())
        return u"email:"_s + address;
    return std::nullopt;
}

QJsonObject KestromSession::toJson(const CodingOptions &options) const
{
    json::Writer writer(options);
    writer.set(u"accessToken"_s, accessToken)
        .set(u"refreshToken"_s, refreshToken)
        .set(u"accessExpiry"_s, accessExpiry)
        .set(u"email"_s, email)
        .setOptional(u"displayName"_s, displayName)
        .setOptional(u"userID"_s, userID);
    return writer.object();
}

KestromSession KestromSession::fromJson(const QJsonValue &value, const CodingOptions &options, const QString &path)
{
    const json::Reader reader(value, options, path);
    KestromSession session;
    // The first four fields are required; the display name and user id may be missing and then
    // decode to none.
    session.accessToken = reader.string(u"accessToken"_s);
    session.refreshToken = reader.string(u"refreshToken"_s);
    session.accessExpiry = reader.date(u"accessExpiry"_s);
    session.email = reader.string(u"email"_s);
    session.displayName = reader.optionalString(u"displayName"_s);
    session.userID = reader.optionalString(u"userID"_s);
    return session;
}

bool sameKestromSession(const KestromSession &a, const KestromSession &b)
{
    return a.accessToken == b.accessToken && a.refreshToken == b.refreshToken && a.accessExpiry == b.accessExpiry
        && a.email == b.email && a.displayName == b.displayName && a.userID == b.userID;
}

} // namespace velmora
