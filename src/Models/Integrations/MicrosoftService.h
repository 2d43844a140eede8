#pragma once

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

namespace velmora {

// One Microsoft 365 service, named everywhere by its raw value (the case name).
struct MicrosoftService
{
    enum Value {
        files,
        oneNote,
        calendar,
        mail,
        teamsChat,
        teamsTranscripts,
        sharePoint,
        tasks,
    };
    Value value;
    constexpr MicrosoftService(Value v)
        : value(v)
    { }

    QString rawValue() const;
    static std::optional<MicrosoftService> fromRawValue(const QString &raw);
    static QList<MicrosoftService> allCases();
    // The name views and notes show.
    QString displayName() const;
    // Its Graph permissions in their short form; empty for the services that cannot be requested.
    QStringList scopeURLs() const;
    // The services with permissions, in case order: files, oneNote, calendar, mail.
    static QList<MicrosoftService> requestable();
    // The requestable services a user may consent to without an administrator: files, oneNote.
    static QList<MicrosoftService> userConsentable();
    // "openid", "profile", "email", "offline_access", "User.Read".
    static QStringList baselineScopes();
    // The baseline scopes, then the permissions of each service in the order given, joined by
    // single spaces.
    static QString scopeString(const QList<MicrosoftService> &services);
    // The raw values of the requestable services all of whose permissions are in the white-space
    // separated `grantedScope`, a permission also counting when written with Graph's resource prefix.
    static QSet<QString> servicesGranted(const std::optional<QString> &grantedScope);
    friend bool operator==(MicrosoftService, MicrosoftService) = default;
};

inline size_t qHash(MicrosoftService service, size_t seed = 0) noexcept
{
    return size_t(service.value) ^ seed;
}

} // namespace velmora
