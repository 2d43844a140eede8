#pragma once

#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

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

} // namespace velmora
