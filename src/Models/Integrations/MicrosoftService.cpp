#include "MicrosoftService.h"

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

} // namespace velmora
