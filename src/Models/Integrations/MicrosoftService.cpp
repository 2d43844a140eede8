/*
 * Answers each question about a service from one constant table, so names, permissions and consent
 * rules can't drift apart. Instance methods index the table by enum value, while the static lists
 * walk it from top to bottom and so come out in row order. The scope text built for a sign-in
 * request and the check of the scopes that came back both read the same scope column. Nothing here
 * changes state, so calls may come in any order.
 */
#include "MicrosoftService.h"

#include <QRegularExpression>

#include <algorithm>
#include <array>

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

struct MicrosoftServiceRow
{
    MicrosoftService::Value value;
    const char16_t *raw;
    const char16_t *displayName;
    const char16_t *scope; // empty: not requestable
    bool userConsentable;
};

// Rows must stand in the order of the enum, since lookup is by position: mail has value 3 and must
// be the fourth row. A new enum value needs its row at the same place and a larger array size.
constexpr std::array<MicrosoftServiceRow, 8> microsoftServiceRows { {
    { MicrosoftService::files, u"files", u"OneDrive files", u"Files.Read", true },
    { MicrosoftService::oneNote, u"oneNote", u"OneNote", u"Notes.Read", true },
    { MicrosoftService::calendar, u"calendar", u"Outlook Calendar", u"Calendars.Read", false },
    { MicrosoftService::mail, u"mail", u"Outlook Mail", u"Mail.Read", false },
    { MicrosoftService::teamsChat, u"teamsChat", u"Teams chat", u"", false },
    { MicrosoftService::teamsTranscripts, u"teamsTranscripts", u"Teams meeting transcripts", u"", false },
    { MicrosoftService::sharePoint, u"sharePoint", u"SharePoint", u"", false },
    { MicrosoftService::tasks, u"tasks", u"To Do & Planner", u"", false },
} };

const MicrosoftServiceRow &microsoftServiceRow(MicrosoftService service)
{
    // There is no bounds check; the value must be one of the enumerators.
    return microsoftServiceRows[size_t(service.value)];
}

} // namespace

QString MicrosoftService::rawValue() const
{
    return QString::fromUtf16(microsoftServiceRow(*this).raw);
}

std::optional<MicrosoftService> MicrosoftService::fromRawValue(const QString &raw)
{
    for (const MicrosoftServiceRow &row : microsoftServiceRows) {
        // The match is exact and case-sensitive, so "oneNote" is found and "onenote" gives
        // nullopt.
        if (raw == QStringView(row.raw))
            return MicrosoftService(row.value);
    }
    return std::nullopt;
}

QList<MicrosoftService> MicrosoftService::allCases()
{
    QList<MicrosoftService> cases;
    for (const MicrosoftServiceRow &row : microsoftServiceRows)
        cases.append(row.value);
    return cases;
}

QString MicrosoftService::displayName() const
{
    return QString::fromUtf16(microsoftServiceRow(*this).displayName);
}

QStringList MicrosoftService::scopeURLs() const
{
    const QString scope = QString::fromUtf16(microsoftServiceRow(*this).scope);
    return scope.isEmpty() ? QStringList() : QStringList { scope };
}

QList<MicrosoftService> MicrosoftService::requestable()
{
    QList<MicrosoftService> services;
    for (const MicrosoftServiceRow &row : microsoftServiceRows) {
        if (!QStringView(row.scope).isEmpty())
            services.append(row.value);
    }
    return services;
}

QList<MicrosoftService> MicrosoftService::userConsentable()
{
    QList<MicrosoftService> services;
    for (const MicrosoftServiceRow &row : microsoftServiceRows) {
        if (row.userConsentable)
            services.append(row.value);
    }
    return services;
}

QStringList MicrosoftService::baselineScopes()
{
    return { u"openid"_s, u"profile"_s, u"email"_s, u"offline_access"_s, u"User.Read"_s };
}

QString MicrosoftService::scopeString(const QList<MicrosoftService> &services)
{
    // For files and mail the result ends in "User.Read Files.Read Mail.Read". A service without a
    // scope adds nothing, and one listed twice has its scope written twice.
    QStringList scopes = baselineScopes();
    for (const MicrosoftService service : services)
        scopes.append(service.scopeURLs());
    return scopes.join(u' ');
}

QSet<QString> MicrosoftService::servicesGranted(const std::optional<QString> &grantedScope)
{
    static const QRegularExpression whiteSpace(u"\\s+"_s, QRegularExpression::UseUnicodePropertiesOption);
    static const QString graphResource = u"https://graph.microsoft.com/"_s;
    QSet<QString> granted;
    for (QString piece : grantedScope.value_or(QString()).split(whiteSpace, Qt::SkipEmptyParts))
        granted.insert(piece.remove(graphResource));
    QSet<QString> services;
    // Only requestable services may be tested here: all_of is true for an empty list, so a service
    // without scopes would count as granted. Scopes are compared whole, so "Files.ReadWrite" does
    // not stand in for "Files.Read".
    for (const MicrosoftService service : requestable()) {
        const QStringList scopes = service.scopeURLs();
        if (std::all_of(scopes.cbegin(), scopes.cend(), [&](const QString &scope) { return granted.contains(scope); }))
            services.insert(service.rawValue());
    }
    return services;
}

} // namespace velmora
