#pragma once

#include "Models/Integrations/GoogleLinkedDocumentReference.h"

#include <QList>
#include <QString>

namespace velmora {

// The calendar event of a call as a workspace calendar gives it: its title, an agenda text made
// from it, how many attendees it lists and the workspace files attached to it.
struct CalendarAgenda
{
    QString title;
    // "Event: " + title, then the description and the attendees' e-mails when present.
    QString summary;
    int attendeeCount = 0;
    QList<GoogleLinkedDocumentReference> attachmentReferences;
    // "" when the event has no id.
    QString id;

    bool operator==(const CalendarAgenda &) const = default;
};

} // namespace velmora
