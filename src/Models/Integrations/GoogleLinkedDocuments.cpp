#include "GoogleLinkedDocuments.h"

#include "Models/GroundingSourceDisclosure.h"
#include "Models/Integrations/LinkScan.h"
#include "Models/Integrations/LinkedDocumentRounds.h"
#include "Platform/Text/UnicodeText.h"

#include <algorithm>
#include <string_view>
#include <utility>

using namespace Qt::StringLiterals;

namespace velmora::GoogleLinkedDocuments {

namespace {

// The link kinds in scan order, each the path after "docs.google.com/" up to the id. Published-form
// links ("/forms/d/e/...") carry the published id, not the form's, so they are no reference.
struct LinkKind
{
    GoogleService service;
    std::u16string_view path;
};
constexpr qsizetype linkKindCount = 4;
constexpr LinkKind linkKinds[linkKindCount] {
    { GoogleService::docs, u"document/d/" },
    { GoogleService::sheets, u"spreadsheets/d/" },
    { GoogleService::slides, u"presentation/d/" },
    { GoogleService::forms, u"forms/d/" },
};

bool isIDCharacter(char16_t c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'_' || c == u'-';
}

constexpr std::u16string_view linkHost = u"docs.google.com/";

// The next host at or after `from`, found through the slash that ends it: slashes are few outside
// links, and a C library search passes over the text between them.
qsizetype nextLinkHost(QStringView text, qsizetype from)
{
    const qsizetype hostLength = qsizetype(linkHost.size());
    const std::u16string_view name = linkHost.substr(0, linkHost.size() - 1);
    for (qsizetype slash = LinkScan::nextASCII(text, from + hostLength - 1, '/'); slash >= 0;
         slash = LinkScan::nextASCII(text, slash + 1, '/')) {
        const qsizetype at = slash - hostLength + 1;
        if (std::u16string_view(text.utf16() + at, name.size()) == name)
            return at;
    }
    return -1;
}

// One text's references not `seen` before, kind by kind and each kind's in text order. A link of
// one kind never starts inside the id of the previous link of that kind, as a pattern search
// resuming after each match would have it. Each id is told apart while its text is at hand.
void scanText(QStringView view, LinkScan::SeenTexts (&seen)[linkKindCount], QList<QStringView> (&ids)[linkKindCount])
{
    const std::u16string_view text(view.utf16(), std::size_t(view.size()));
    qsizetype resume[linkKindCount] {};
    for (qsizetype at = nextLinkHost(view, 0); at >= 0; at = nextLinkHost(view, at + 1)) {
        const std::u16string_view rest = text.substr(std::size_t(at) + linkHost.size());
        for (qsizetype kind = 0; kind < linkKindCount; ++kind) {
            const std::u16string_view path = linkKinds[kind].path;
            if (at < resume[kind] || !rest.starts_with(path))
                continue;
            std::size_t idEnd = path.size();
            if (linkKinds[kind].service == GoogleService::forms && rest.substr(idEnd).starts_with(u"e/"))
                continue;
            while (idEnd < rest.size() && isIDCharacter(rest[idEnd]))
                ++idEnd;
            if (idEnd == path.size())
                continue;
            const qsizetype idStart = at + qsizetype(linkHost.size() + path.size());
            const QStringView id = view.sliced(idStart, qsizetype(idEnd - path.size()));
            if (seen[kind].insert(std::u16string_view(id.utf16(), std::size_t(id.size()))))
                ids[kind].append(id);
            resume[kind] = idStart + qsizetype(idEnd - path.size());
        }
    }
}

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
    LinkScan::SeenTexts seen[linkKindCount];
    for (const QString &text : texts) {
        QList<QStringView> ids[linkKindCount];
        scanText(text, seen, ids);
        for (qsizetype kind = 0; kind < linkKindCount; ++kind) {
            for (const QStringView id : ids[kind])
                found.append(Reference { linkKinds[kind].service, id.toString() });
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
