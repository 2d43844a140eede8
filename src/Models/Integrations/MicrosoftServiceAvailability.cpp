/*
 * Decides what an account kind means for each service: whether it can be used, which permissions
 * to ask for and what note to show. Two predicates sort the services by account need, and the
 * functions below combine them with the requestable list.
 */
#include "Models/Integrations/MicrosoftServiceAvailability.h"

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

bool needsWorkOrSchool(MicrosoftService service)
{
    return service == MicrosoftService::teamsChat || service == MicrosoftService::teamsTranscripts
        || service == MicrosoftService::sharePoint;
}

// Complements needsWorkOrSchool over the present services. A new service belongs in exactly one of
// the two; in neither, a personal account would see it as available yet never be asked for its
// permission.
bool usableWithPersonalAccount(MicrosoftService service)
{
    return service == MicrosoftService::files || service == MicrosoftService::oneNote
        || service == MicrosoftService::calendar || service == MicrosoftService::mail
        || service == MicrosoftService::tasks;
}

} // namespace

MicrosoftServiceAvailability microsoftServiceAvailability(MicrosoftService service, MicrosoftAccountKind kind)
{
    if (kind == MicrosoftAccountKind::personal && needsWorkOrSchool(service))
        return MicrosoftServiceAvailability::needsWorkOrSchoolAccount;
    // Personal accounts have already been turned away above, so transcripts report the account
    // problem before the approval one.
    if (kind != MicrosoftAccountKind::personal && service == MicrosoftService::teamsTranscripts)
        return MicrosoftServiceAvailability::needsAdminApproval;
    return MicrosoftServiceAvailability::available;
}

QList<MicrosoftService> microsoftRequestableServices(MicrosoftAccountKind kind)
{
    QList<MicrosoftService> services = MicrosoftService::requestable();
    if (kind == MicrosoftAccountKind::personal)
        services.removeIf([](MicrosoftService service) { return !usableWithPersonalAccount(service); });
    return services;
}

std::optional<QString> microsoftAccountNote(MicrosoftAccountKind kind)
{
    if (kind != MicrosoftAccountKind::personal)
        return std::nullopt;
    QStringList names;
    for (const MicrosoftService service : MicrosoftService::requestable())
        if (needsWorkOrSchool(service))
            names.append(service.displayName());
    // Without a name to list, the sentence would have no subject, so no note is given.
    if (names.isEmpty())
        return std::nullopt;
    return u"Personal Microsoft account. "_s + names.join(u", "_s) + u" need a work or school account."_s;
}

} // namespace velmora
