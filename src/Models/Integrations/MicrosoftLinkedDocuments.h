#pragma once

#include "Models/GroundingSourceRead.h"
#include "Models/Integrations/FetchedDocument.h"
#include "Models/Integrations/MicrosoftLinkedDocumentReference.h"
#include "Platform/Async/TaskContext.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <functional>

namespace velmora {

// The OneDrive and SharePoint files, OneNote pages and Outlook messages a call links to: finding
// the links and reading them service by service. The rendered text is untrusted document content;
// whoever puts it into a prompt wraps it as such.
namespace MicrosoftLinkedDocuments {

using Reference = MicrosoftLinkedDocumentReference;

struct DocumentRead
{
    Reference reference;
    // read or unavailable.
    GroundingReadState state;

    bool operator==(const DocumentRead &) const = default;
};

// The read documents of one service: "## " + title + "\n" + text each, a blank line apart.
struct Rendered
{
    MicrosoftService service;
    // The Graph operation the text stands for.
    QString toolName;
    QString text;

    bool operator==(const Rendered &) const = default;
};

struct Round
{
    // One per service that produced text, in service order.
    QList<Rendered> rendered;
    // One per attempted read, in the order attempted.
    QList<DocumentRead> reads;

    bool operator==(const Round &) const = default;
};

// Reads one referenced document; throws when it cannot.
using Reader = std::function<QCoro::Task<FetchedDocument>(TaskContext, Reference)>;

// files, oneNote, mail.
QSet<MicrosoftService> readableServices();
// "shares.driveItem", "onenote.pages.content", "calendarView", "messages.get"; empty for the rest.
QString toolName(MicrosoftService service);
// The Microsoft documents linked in the texts, each once, in order of first appearance. A link
// ends before white space, an angle bracket, a quote or a closing bracket, and loses trailing
// sentence punctuation.
QList<Reference> references(const QStringList &texts);
// Reads the references of each readable, granted service in service order, one at a time and at
// most `limitPerService` of each, and renders each service's documents cut to `cap` characters.
// A failed read is recorded as unavailable and the next one is read; references beyond the limit
// or of services not granted are neither read nor recorded. Throws only CancellationError, when
// `context` is cancelled.
QCoro::Task<Round> render(TaskContext context, QList<Reference> references, QSet<MicrosoftService> granted,
    int limitPerService, int cap, Reader read);

} // namespace MicrosoftLinkedDocuments

} // namespace velmora
