#include "GoogleLinkedDocuments.h"

#include "Models/GroundingSourceDisclosure.h"
#include "Models/Integrations/LinkedDocumentRounds.h"
#include "Platform/Text/UnicodeText.h"

#include <QRegularExpression>

#include <algorithm>
#include <array>
#include <utility>

using namespace Qt::StringLiterals;

namespace velmora::GoogleLinkedDocuments {

namespace {

// Every link kind in one pattern, so a long context is scanned once: the kind's path segment, then
// the id. Published-form links ("/forms/d/e/...") carry the published id, not the form's, so they
// are no reference.
const QRegularExpression &linkedDocumentPattern()
{
    static const QRegularExpression pattern(
        u"docs\\.google\\.com/(document|spreadsheets|presentation|forms)/d/([a-zA-Z0-9_-]+)"_s);
    return pattern;
}

// The kinds in reference order, by their path segment.
constexpr std::array<std::pair<const char16_t *, GoogleService::Value>, 4> linkedDocumentKinds { {
    { u"document", GoogleService::docs },
    { u"spreadsheets", GoogleService::sheets },
    { u"presentation", GoogleService::slides },
    { u"forms", GoogleService::forms },
} };

QString linkedDocumentToolName(GoogleService service)
{
    switch (service.value) {
    case GoogleService::docs:
        return u"documents.get"_s;
    case GoogleService::sheets:
        return u"spreadsheets.values.get"_s;
    case GoogleService::slides:
        return u"presentations.get"_s;
    case GoogleService::forms:
        return u"forms.get"_s;
    case GoogleService::calendar:
    case GoogleService::drive:
        break;
    }
    return {};
}

QString linkedDocumentKindLabel(GoogleService service)
{
    switch (service.value) {
    case GoogleService::docs:
        return u"Google Doc"_s;
    case GoogleService::sheets:
        return u"Google Sheet"_s;
    case GoogleService::slides:
        return u"Google Slides deck"_s;
    case GoogleService::forms:
        return u"Google Form"_s;
    case GoogleService::calendar:
        return u"Google Calendar file"_s;
    case GoogleService::drive:
        return u"Google Drive file"_s;
    }
    return {};
}

QString linkedDocumentNames(const QList<DocumentRead> &reads, bool forPrompt)
{
    QStringList labels;
    for (const DocumentRead &read : reads) {
        // References from elsewhere (a picker, an attachment) may hold any id; in the prompt it
        // stays on one line and cannot open or close an untrusted block.
        const QString id = forPrompt ? GroundingSourceDisclosure::promptSafeName(read.reference.id) : read.reference.id;
        labels.append(linkedDocumentKindLabel(read.reference.service) + u" "_s + id);
    }
    return GroundingSourceDisclosure::list(labels);
}

} // namespace

QSet<GoogleService> readableServices()
{
    return { GoogleService::docs, GoogleService::sheets, GoogleService::slides, GoogleService::forms };
}

QList<Reference> references(const QStringList &texts)
{
    QList<Reference> found;
    QSet<Reference> seen;
    for (const QString &text : texts) {
        // One pass per text; its matches are then taken kind by kind, each in text order.
        std::array<QList<Reference>, linkedDocumentKinds.size()> byKind;
        QRegularExpressionMatchIterator matches = linkedDocumentPattern().globalMatch(text);
        while (matches.hasNext()) {
            const QRegularExpressionMatch match = matches.next();
            const QStringView kind = match.capturedView(1);
            const QString id = match.captured(2);
            for (size_t index = 0; index < linkedDocumentKinds.size(); ++index) {
                if (kind != QStringView(linkedDocumentKinds[index].first))
                    continue;
                const bool published = linkedDocumentKinds[index].second == GoogleService::forms && id == u"e"_s
                    && match.capturedEnd(2) < text.size() && text.at(match.capturedEnd(2)) == u'/';
                if (!published)
                    byKind[index].append(Reference { linkedDocumentKinds[index].second, id });
                break;
            }
        }
        for (const QList<Reference> &references : byKind)
            for (const Reference &reference : references)
                if (!seen.contains(reference)) {
                    seen.insert(reference);
                    found.append(reference);
                }
    }
    return found;
}

QCoro::Task<Round> render(TaskContext context, QList<Reference> references, QSet<GoogleService> granted,
    int limitPerService, int cap, Reader read)
{
    return LinkedDocumentRounds::render<Round>(std::move(context), GoogleService::allCases(), readableServices(),
        std::move(granted), std::move(references), limitPerService, cap, std::move(read),
        [](GoogleService service) { return linkedDocumentToolName(service); });
}

namespace Disclosure {

QList<DocumentRead> unread(const QList<DocumentRead> &reads)
{
    QList<DocumentRead> kept;
    for (const DocumentRead &read : reads) {
        if (read.state != GroundingReadState::read)
            kept.append(read);
    }
    return kept;
}

std::optional<QString> stepDetail(const QList<DocumentRead> &reads, GoogleService service)
{
    const QList<DocumentRead> missing = unread(reads);
    const auto count = std::count_if(missing.cbegin(), missing.cend(),
        [service](const DocumentRead &read) { return read.reference.service == service; });
    if (count == 0)
        return std::nullopt;
    return QString::number(count) + u" linked document"_s + (count == 1 ? QString() : u"s"_s) + u" could not be read"_s;
}

std::optional<QString> refusalBlock(const QList<DocumentRead> &reads)
{
    const QList<DocumentRead> missing = unread(reads);
    if (missing.isEmpty())
        return std::nullopt;
    return u"Documents linked in this call that could NOT be read: "_s + linkedDocumentNames(missing, true) + u". "_s
        + u"Answer without them, and say which linked documents could not be read rather than treating them as "
          u"absent."_s;
}

std::optional<QString> answerSurfaceNote(const QList<DocumentRead> &reads)
{
    const QList<DocumentRead> missing = unread(reads);
    if (missing.isEmpty())
        return std::nullopt;
    const bool one = missing.size() == 1;
    return u"Answered without "_s + linkedDocumentNames(missing, false) + u" \u2014 "_s
        + (one ? u"that link is"_s : u"those links are"_s) + u" in this call but "_s
        + (one ? u"the document"_s : u"the documents"_s) + u" could not be read."_s;
}

} // namespace Disclosure

} // namespace velmora::GoogleLinkedDocuments
