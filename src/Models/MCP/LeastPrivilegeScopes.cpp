/*
 * Works out which OAuth scopes to request from a server, never going beyond a fixed allow-list per
 * provider. The scopes on offer come from the challenge, else from the server's supported list,
 * else from the selector's fallback; choose then keeps those that are allowed. The provider
 * classes differ in the two sets they hand to the shared base, and some also in how scope text is
 * split. serialize turns a chosen set into the space-separated text form.
 */
#include "LeastPrivilegeScopes.h"

#include <QRegularExpression>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace velmora {

// Splits at white space and commas alike, so "a, b,a" gives the set of a and b.
QSet<QString> OAuthScopeSelector::parse(const QString &scope) const
{
    QSet<QString> scopes;
    QString piece;
    for (const QChar character : scope) {
        if (character.isSpace() || character == u',') {
            // The exchange empties the piece as it stores it, and the check above keeps runs of
            // separators from adding an empty scope.
            if (!piece.isEmpty())
                scopes.insert(std::exchange(piece, QString()));
            continue;
        }
        piece.append(character);
    }
    // The last scope has no separator after it, so the loop leaves it unsaved.
    if (!piece.isEmpty())
        scopes.insert(piece);
    return scopes;
}

std::optional<QString> OAuthScopeSelector::serialize(const QSet<QString> &scopes) const
{
    if (scopes.isEmpty())
        return std::nullopt;
    // A QSet has no dependable order; sorting makes equal sets give the same text.
    QStringList sorted(scopes.cbegin(), scopes.cend());
    std::sort(sorted.begin(), sorted.end());
    return sorted.join(u' ');
}

// A challenge that is present wins even when it parses to nothing; the supported list is then not
// consulted. Entries of that list are taken as they stand, without parsing, so each must be
// exactly one scope.
std::optional<QSet<QString>> OAuthScopeSelector::offered(
    const std::optional<QString> &challengeScope, const std::optional<QStringList> &supportedScopes) const
{
    if (challengeScope)
        return parse(*challengeScope);
    if (supportedScopes)
        return QSet<QString>(supportedScopes->cbegin(), supportedScopes->cend());
    return std::nullopt;
}

LeastPrivilegeOAuthScopeSelector::LeastPrivilegeOAuthScopeSelector(
    const QSet<QString> &allowed, const QSet<QString> &fallback)
    : m_allowed(allowed)
    , m_fallback(fallback)
{ }

std::optional<QSet<QString>> LeastPrivilegeOAuthScopeSelector::choose(
    const std::optional<QString> &challengeScope, const std::optional<QStringList> &supportedScopes) const
{
    // The fallback replaces a missing offer, not an unusable one. With only "mcp.read" allowed, a
    // challenge of "mcp.read mcp.write" gives "mcp.read", while "mcp.write" alone gives nullopt.
    QSet<QString> requested = offered(challengeScope, supportedScopes).value_or(m_fallback);
    // The fallback passes through this filter too, so a fallback scope missing from the allowed
    // set is never requested.
    requested.intersect(m_allowed);
    if (requested.isEmpty())
        return std::nullopt;
    return requested;
}

namespace {

const QSet<QString> &slackDefault()
{
    static const QSet<QString> scopes { u"search:read.public"_s };
    return scopes;
}
const QSet<QString> &pipedriveDefault()
{
    static const QSet<QString> scopes { u"search:read"_s };
    return scopes;
}
const QSet<QString> &closeDefault()
{
    static const QSet<QString> scopes { u"mcp.read"_s };
    return scopes;
}
const QSet<QString> &gongDefault()
{
    static const QSet<QString> scopes { u"mcp:read"_s };
    return scopes;
}

} // namespace

// Being static, this can be called in the constructor's initialiser list before the base exists.
// The set is built on first use and the reference stays valid afterwards, as with the other
// providers' sets.
const QSet<QString> &SlackLeastPrivilegeOAuthScopeSelector::allowed()
{
    static const QSet<QString> scopes { u"search:read.public"_s, u"search:read.private"_s, u"search:read.mpim"_s,
        u"search:read.im"_s, u"channels:history"_s, u"groups:history"_s, u"mpim:history"_s, u"im:history"_s,
        u"channels:read"_s, u"groups:read"_s, u"mpim:read"_s, u"im:read"_s };
    return scopes;
}

SlackLeastPrivilegeOAuthScopeSelector::SlackLeastPrivilegeOAuthScopeSelector()
    : LeastPrivilegeOAuthScopeSelector(allowed(), slackDefault())
{ }

// The ":full" scopes are requested only when the server offers them; without an offer the fallback
// asks for "search:read" alone.
const QSet<QString> &PipedriveLeastPrivilegeOAuthScopeSelector::allowed()
{
    static const QSet<QString> scopes { u"search:read"_s, u"deals:full"_s, u"leads:full"_s, u"contacts:full"_s,
        u"activities:full"_s };
    return scopes;
}

PipedriveLeastPrivilegeOAuthScopeSelector::PipedriveLeastPrivilegeOAuthScopeSelector()
    : LeastPrivilegeOAuthScopeSelector(allowed(), pipedriveDefault())
{ }

// "offline_access" is not in the fallback, so it is requested only when offered.
const QSet<QString> &CloseLeastPrivilegeOAuthScopeSelector::allowed()
{
    static const QSet<QString> scopes { u"mcp.read"_s, u"offline_access"_s };
    return scopes;
}

CloseLeastPrivilegeOAuthScopeSelector::CloseLeastPrivilegeOAuthScopeSelector()
    : LeastPrivilegeOAuthScopeSelector(allowed(), closeDefault())
{ }

const QSet<QString> &GongLeastPrivilegeOAuthScopeSelector::allowed()
{
    static const QSet<QString> scopes { u"mcp:read"_s };
    return scopes;
}

GongLeastPrivilegeOAuthScopeSelector::GongLeastPrivilegeOAuthScopeSelector()
    : LeastPrivilegeOAuthScopeSelector(allowed(), gongDefault())
{ }

const QSet<QString> &ApolloLeastPrivilegeOAuthScopeSelector::allowed()
{
    static const QSet<QString> scopes { u"read_user_profile"_s, u"contacts_search"_s, u"contact_read"_s,
        u"opportunities_list"_s, u"opportunity_read"_s, u"tasks_list"_s, u"emailer_campaigns_search"_s,
        u"emailer_campaign_read"_s, u"emailer_messages_search"_s, u"emailer_messages_get_content"_s,
        u"emailer_campaigns_activity_feed"_s, u"phone_call_search"_s, u"conversation_intelligence_search"_s,
        u"conversation_intelligence_show"_s, u"custom_objects_read"_s, u"context_center_read"_s, u"users_list"_s,
        u"tags_list"_s, u"custom_fields_list"_s };
    return scopes;
}

// The five scopes requested when the server offers none. Each must also be in allowed(), or choose
// would drop it.
const QSet<QString> &ApolloLeastPrivilegeOAuthScopeSelector::minimum()
{
    static const QSet<QString> scopes { u"read_user_profile"_s, u"contacts_search"_s, u"contact_read"_s,
        u"opportunities_list"_s, u"opportunity_read"_s };
    return scopes;
}

ApolloLeastPrivilegeOAuthScopeSelector::ApolloLeastPrivilegeOAuthScopeSelector()
    : LeastPrivilegeOAuthScopeSelector(allowed(), minimum())
{ }

// Unlike the base version, a comma does not separate here: "a,b c" gives "a,b" and "c". The
// Unicode option lets \s match white space beyond ASCII.
QSet<QString> WhitespaceLeastPrivilegeOAuthScopeSelector::parse(const QString &scope) const
{
    static const QRegularExpression whitespace(u"\\s+"_s, QRegularExpression::UseUnicodePropertiesOption);
    const QStringList pieces = scope.split(whitespace, Qt::SkipEmptyParts);
    return QSet<QString>(pieces.cbegin(), pieces.cend());
}

// Labels and compose are granted only on offer; the fallback is the read-only scope.
const QSet<QString> &GmailLeastPrivilegeOAuthScopeSelector::allowed()
{
    static const QSet<QString> scopes { u"https://www.googleapis.com/auth/gmail.readonly"_s,
        u"https://www.googleapis.com/auth/gmail.labels"_s, u"https://www.googleapis.com/auth/gmail.compose"_s };
    return scopes;
}

const QSet<QString> &GmailLeastPrivilegeOAuthScopeSelector::readOnly()
{
    static const QSet<QString> scopes { u"https://www.googleapis.com/auth/gmail.readonly"_s };
    return scopes;
}

GmailLeastPrivilegeOAuthScopeSelector::GmailLeastPrivilegeOAuthScopeSelector()
    : WhitespaceLeastPrivilegeOAuthScopeSelector(allowed(), readOnly())
{ }

const QSet<QString> &GoogleAnalyticsLeastPrivilegeOAuthScopeSelector::allowed()
{
    static const QSet<QString> scopes { u"https://www.googleapis.com/auth/analytics.readonly"_s };
    return scopes;
}

GoogleAnalyticsLeastPrivilegeOAuthScopeSelector::GoogleAnalyticsLeastPrivilegeOAuthScopeSelector()
    : WhitespaceLeastPrivilegeOAuthScopeSelector(allowed(), allowed())
{ }

// This set is also the fallback, so with no offer all twelve scopes are requested,
// "write:jira-work" included.
const QSet<QString> &AtlassianLeastPrivilegeOAuthScopeSelector::allowed()
{
    static const QSet<QString> scopes { u"read:me"_s, u"read:account"_s, u"offline_access"_s, u"email"_s,
        u"read:jira-work"_s, u"write:jira-work"_s, u"search:confluence"_s, u"read:confluence-user"_s,
        u"read:page:confluence"_s, u"read:comment:confluence"_s, u"read:space:confluence"_s,
        u"read:hierarchical-content:confluence"_s };
    return scopes;
}

AtlassianLeastPrivilegeOAuthScopeSelector::AtlassianLeastPrivilegeOAuthScopeSelector()
    : WhitespaceLeastPrivilegeOAuthScopeSelector(allowed(), allowed())
{ }

// Google issues a refresh token for offline access, and the consent prompt makes it do so again
// for an account that has already agreed.
const QList<std::pair<QString, QString>> &GoogleOfflineAccess::queryItems()
{
    static const QList<std::pair<QString, QString>> items { { u"access_type"_s, u"offline"_s },
        { u"prompt"_s, u"consent"_s } };
    return items;
}

} // namespace velmora
