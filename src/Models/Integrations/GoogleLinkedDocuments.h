#pragma once

#include "Models/GroundingSourceRead.h"
#include "Models/Integrations/FetchedDocument.h"
#include "Models/Integrations/GoogleLinkedDocumentReference.h"
#include "Platform/Async/TaskContext.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

namespace velmora {

// The Google Docs, Sheets, Slides and Forms documents a call links to: finding the links, reading
// them service by service, and wording what could not be read. The rendered text is untrusted
// document content; whoever puts it into a prompt wraps it as such.
namespace GoogleLinkedDocuments {

using Reference = GoogleLinkedDocumentReference;

struct DocumentRead
{
    Reference reference;
    // read or unavailable from render; any other state counts as unread.
    GroundingReadState state;

    bool operator==(const DocumentRead &) const = default;
};

// The read documents of one service: "## " + title + "\n" + text each, a blank line apart.
struct Rendered
{
    GoogleService service;
    QString toolName;
    QString text;

    bool operator==(const Rendered &) const = default;
};

struct Round
{
    // At most one per service, in service order.
    QList<Rendered> rendered;
    // One per attempted read, in the order attempted.
    QList<DocumentRead> reads;

    bool operator==(const Round &) const = default;
};

// Reads one referenced document; throws when it cannot.
using Reader = std::function<QCoro::Task<FetchedDocument>(TaskContext, Reference)>;

// docs, sheets, slides, forms.
QSet<GoogleService> readableServices();
// The documents linked on the Google Docs web host in the texts, each once, by text, then by
// kind (documents, spreadsheets, presentations, forms), then by position. Published-form links
// are not references: their id is not the form's.
QList<Reference> references(const QStringList &texts);
// Reads the references of each readable, granted service in service order, one at a time and at
// most `limitPerService` of each, and renders each service's documents cut to `cap` characters.
// A failed read is recorded as unavailable and the next one is read; references beyond the limit
// or of services not granted are neither read nor recorded. Throws only CancellationError, when
// `context` is cancelled.
QCoro::Task<Round> render(TaskContext context, QList<Reference> references, QSet<GoogleService> granted,
    int limitPerService, int cap, Reader read);

// What the model, the user and the read trace are told of documents that were not read.
namespace Disclosure {

// The reads whose state is not read, in order.
QList<DocumentRead> unread(const QList<DocumentRead> &reads);
// "2 linked documents could not be read" for the unread documents of one service; none when all
// of them were read.
std::optional<QString> stepDetail(const QList<DocumentRead> &reads, GoogleService service);
// The prompt block naming the unread documents; none when all were read.
std::optional<QString> refusalBlock(const QList<DocumentRead> &reads);
// The note under an answer naming the unread documents; none when all were read.
std::optional<QString> answerSurfaceNote(const QList<DocumentRead> &reads);

} // namespace Disclosure

} // namespace GoogleLinkedDocuments

} // namespace velmora
