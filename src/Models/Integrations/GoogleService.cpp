/*
 * Ties each service to its raw name and its OAuth scopes. The scope list of a service is used both
 * ways: to build the scope string for a request and to work out from a granted scope string which
 * services are usable. Both directions walk the requestable services, so they agree on which ones
 * count.
 */
#include "GoogleService.h"

#include <QRegularExpression>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace velmora {

QString GoogleService::rawValue() const
{
    switch (value) {
    case calendar:
        return u"calendar"_s;
    case docs:
        return u"docs"_s;
    case sheets:
        return u"sheets"_s;
    case drive:
        return u"drive"_s;
    case slides:
        return u"slides"_s;
    case forms:
        return u"forms"_s;
    }
    return {};
}

// Matches exactly, including case, and finds only services listed in allCases(), so a new enum
// value has to be added there too.
std::optional<GoogleService> GoogleService::fromRawValue(const QString &raw)
{
    for (const GoogleService service : allCases()) {
        if (service.rawValue() == raw)
            return service;
    }
    return std::nullopt;
}

QList<GoogleService> GoogleService::allCases()
{
    return { calendar, docs, sheets, drive, slides, forms };
}

QList<GoogleService> GoogleService::requestable()
{
    // drive has no OAuth scope of its own to request.
    return { calendar, docs, sheets, slides, forms };
}

QStringList GoogleService::scopeURLs() const
{
    const auto url = [](const QString &name) -> QString { return u"https://www.googleapis.com/auth/"_s + name; };
    switch (value) {
    case calendar:
        return { url(u"calendar.readonly"_s) };
    case docs:
    case sheets:
    case slides:
        return { url(u"drive.file"_s) };
    case drive:
        return {};
    case forms:
        return { url(u"forms.body.readonly"_s), url(u"forms.responses.readonly"_s) };
    }
    return {};
}

QString GoogleService::scopeString(const QSet<GoogleService> &enabled)
{
    QStringList scopes;
    // Walks the fixed list rather than the set, whose iteration order is unspecified, so equal
    // sets give equal strings. Docs, sheets and forms together yield drive.file followed by the
    // two forms scopes.
    for (const GoogleService service : requestable()) {
        if (!enabled.contains(service))
            continue;
        for (const QString &scope : service.scopeURLs())
            if (!scopes.contains(scope))
                scopes.append(scope);
    }
    return scopes.join(u' ');
}

QSet<QString> GoogleService::servicesGranted(const std::optional<QString> &grantedScope)
{
    static const QRegularExpression whiteSpace(u"\\s+"_s, QRegularExpression::UseUnicodePropertiesOption);
    const QStringList pieces = grantedScope ? grantedScope->split(whiteSpace, Qt::SkipEmptyParts) : QStringList();
    const QSet<QString> granted(pieces.cbegin(), pieces.cend());
    QSet<QString> services;
    // all_of is true for an empty scope list, so including drive here would report it as granted
    // whatever the input.
    for (const GoogleService service : requestable()) {
        const QStringList scopes = service.scopeURLs();
        // Forms needs both of its scopes, while a granted drive.file reports docs, sheets and
        // slides together, whichever of them was asked for.
        if (std::all_of(scopes.cbegin(), scopes.cend(), [&](const QString &scope) { return granted.contains(scope); }))
            services.insert(service.rawValue());
    }
    return services;
}

} // namespace velmora
