#pragma once

#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>
#include <utility>

namespace velmora {

// How the OAuth flow asks which scopes to request and reads and writes scope strings.
class OAuthScopeSelector
{
public:
    virtual ~OAuthScopeSelector() = default;
    // From the challenge's scope string (even an empty one) or else the advertised scopes; none
    // for no scopes.
    virtual std::optional<QSet<QString>> choose(
        const std::optional<QString> &challengeScope, const std::optional<QStringList> &supportedScopes) const
        = 0;
    // The pieces between whitespace and commas, empty ones dropped.
    virtual QSet<QString> parse(const QString &scope) const;
    // Sorted ascending, joined by single blanks; none for an empty set.
    virtual std::optional<QString> serialize(const QSet<QString> &scopes) const;

protected:
    // The challenge's scopes (even none), else the advertised ones; none when neither is given.
    std::optional<QSet<QString>> offered(
        const std::optional<QString> &challengeScope, const std::optional<QStringList> &supportedScopes) const;
};

// Never asks for more than a fixed allow-list: the challenge's scopes, else the advertised ones,
// else a default, each intersected with the list.
class LeastPrivilegeOAuthScopeSelector : public OAuthScopeSelector
{
public:
    LeastPrivilegeOAuthScopeSelector(const QSet<QString> &allowed, const QSet<QString> &fallback);
    std::optional<QSet<QString>> choose(
        const std::optional<QString> &challengeScope, const std::optional<QStringList> &supportedScopes) const override;
    const QSet<QString> &allowed() const { return m_allowed; }

private:
    const QSet<QString> &m_allowed;
    const QSet<QString> &m_fallback;
};

class SlackLeastPrivilegeOAuthScopeSelector final : public LeastPrivilegeOAuthScopeSelector
{
public:
    SlackLeastPrivilegeOAuthScopeSelector();
    static const QSet<QString> &allowed();
};

class PipedriveLeastPrivilegeOAuthScopeSelector final : public LeastPrivilegeOAuthScopeSelector
{
public:
    PipedriveLeastPrivilegeOAuthScopeSelector();
    static const QSet<QString> &allowed();
};

class CloseLeastPrivilegeOAuthScopeSelector final : public LeastPrivilegeOAuthScopeSelector
{
public:
    CloseLeastPrivilegeOAuthScopeSelector();
    static const QSet<QString> &allowed();
};

class GongLeastPrivilegeOAuthScopeSelector final : public LeastPrivilegeOAuthScopeSelector
{
public:
    GongLeastPrivilegeOAuthScopeSelector();
    static const QSet<QString> &allowed();
};

class ApolloLeastPrivilegeOAuthScopeSelector final : public LeastPrivilegeOAuthScopeSelector
{
public:
    ApolloLeastPrivilegeOAuthScopeSelector();
    static const QSet<QString> &allowed();
    static const QSet<QString> &minimum();
};

// The Google and Atlassian selectors read a scope string as whitespace-separated pieces only: a
// comma is part of a scope there.
class WhitespaceLeastPrivilegeOAuthScopeSelector : public LeastPrivilegeOAuthScopeSelector
{
public:
    using LeastPrivilegeOAuthScopeSelector::LeastPrivilegeOAuthScopeSelector;
    QSet<QString> parse(const QString &scope) const override;
};

// Gmail: read, labels and drafts; the read-only scope alone when nothing is offered.
class GmailLeastPrivilegeOAuthScopeSelector final : public WhitespaceLeastPrivilegeOAuthScopeSelector
{
public:
    GmailLeastPrivilegeOAuthScopeSelector();
    static const QSet<QString> &allowed();
    static const QSet<QString> &readOnly();
};

// Google Analytics: its read-only scope, asked for when nothing is offered.
class GoogleAnalyticsLeastPrivilegeOAuthScopeSelector final : public WhitespaceLeastPrivilegeOAuthScopeSelector
{
public:
    GoogleAnalyticsLeastPrivilegeOAuthScopeSelector();
    static const QSet<QString> &allowed();
};

// Atlassian: Jira work and Confluence reading; the whole list when nothing is offered.
class AtlassianLeastPrivilegeOAuthScopeSelector final : public WhitespaceLeastPrivilegeOAuthScopeSelector
{
public:
    AtlassianLeastPrivilegeOAuthScopeSelector();
    static const QSet<QString> &allowed();
};

// What a Google authorization request adds so that Google issues a refresh token and asks for
// consent again: "access_type=offline", then "prompt=consent".
namespace GoogleOfflineAccess {
const QList<std::pair<QString, QString>> &queryItems();
} // namespace GoogleOfflineAccess

} // namespace velmora
