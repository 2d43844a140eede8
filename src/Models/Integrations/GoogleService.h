#pragma once

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

namespace velmora {

// One Google Workspace service.
struct GoogleService
{
    enum Value {
        calendar,
        docs,
        sheets,
        drive,
        slides,
        forms,
    };
    Value value;
    constexpr GoogleService(Value v)
        : value(v)
    { }

    QString rawValue() const;
    static std::optional<GoogleService> fromRawValue(const QString &raw);
    static QList<GoogleService> allCases();
    // The services whose OAuth scope list is not empty, in case order: every case but drive.
    static QList<GoogleService> requestable();
    // The OAuth scopes the service asks for, as Google's full scope URLs; none for drive.
    QStringList scopeURLs() const;
    // The scope URLs of the requestable services in `enabled`, in case order, each once (so
    // drive.file once however many of docs, sheets and slides are on), joined by single spaces.
    static QString scopeString(const QSet<GoogleService> &enabled);
    // The raw values of the requestable services all of whose scopes are in the white-space
    // separated `grantedScope`; none grants nothing.
    static QSet<QString> servicesGranted(const std::optional<QString> &grantedScope);
    friend bool operator==(GoogleService, GoogleService) = default;
};

inline size_t qHash(GoogleService service, size_t seed = 0) noexcept
{
    return size_t(service.value) ^ seed;
}

} // namespace velmora
