#include "MicrosoftLinkedDocuments.h"

#include "Models/Integrations/SourceURL.h"
#include "Platform/Async/Errors.h"
#include "Platform/Text/UnicodeText.h"

#include <QRegularExpression>
#include <QStringDecoder>
#include <QUrl>

#include <algorithm>
#include <cctype>
#include <optional>

using namespace Qt::StringLiterals;

namespace velmora::MicrosoftLinkedDocuments {

namespace {

// Outlook on the web: work accounts, Office 365 and personal accounts.
const QStringList microsoftLinkedMailHosts { u"outlook.office.com"_s, u"outlook.office365.com"_s,
    u"outlook.live.com"_s };
const QString microsoftLinkedOneNoteDomain = u"onenote.com"_s;

QString microsoftLinkTrimmed(QString link)
{
    static const QString trailing = u".,;:!?\"'"_s;
    while (!link.isEmpty() && trailing.contains(link.back()))
        link.chop(1);
    return link;
}

std::optional<QString> microsoftLinkFirstMatch(const QString &text, const QString &pattern)
{
    const QRegularExpression expression(pattern, QRegularExpression::UseUnicodePropertiesOption);
    if (!expression.isValid() || expression.captureCount() < 1)
        return std::nullopt;
    const QRegularExpressionMatch match = expression.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    return match.captured(1);
}

// None when an escape is malformed or the bytes are not UTF-8.
std::optional<QString> microsoftLinkPercentDecoded(const QString &text)
{
    const QByteArray utf8 = text.toUtf8();
    QByteArray bytes;
    bytes.reserve(utf8.size());
    for (qsizetype i = 0; i < utf8.size(); ++i) {
        if (utf8[i] != '%') {
            bytes.append(utf8[i]);
            continue;
        }
        if (i + 2 >= utf8.size() || !std::isxdigit(uchar(utf8[i + 1])) || !std::isxdigit(uchar(utf8[i + 2])))
            return std::nullopt;
        bytes.append(char(QByteArray(utf8.constData() + i + 1, 2).toInt(nullptr, 16)));
        i += 2;
    }
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString decoded = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return decoded;
}

std::optional<Reference> microsoftLinkClassified(const QString &link)
{
    const QUrl url(link, QUrl::StrictMode);
    const QString host = url.host().toLower();
    if (!url.isValid() || host.isEmpty())
        return std::nullopt;
    if (microsoftLinkedMailHosts.contains(host)) {
        if (!link.contains(u"/mail/"_s))
            return std::nullopt;
        const std::optional<QString> id = microsoftLinkFirstMatch(link, u"/id/([^/?#]+)"_s);
        if (!id)
            return std::nullopt;
        return Reference { MicrosoftService::mail, microsoftLinkPercentDecoded(*id).value_or(*id) };
    }
    if (host.endsWith(microsoftLinkedOneNoteDomain)) {
        if (const std::optional<QString> page = SourceURL::oneNotePageID(link))
            return Reference { MicrosoftService::oneNote, *page };
    }
    if (const std::optional<QString> share = SourceURL::oneDriveShareURL(link))
        return Reference { MicrosoftService::files, *share };
    return std::nullopt;
}

} // namespace

QSet<MicrosoftService> readableServices()
{
    return { MicrosoftService::files, MicrosoftService::oneNote, MicrosoftService::mail };
}

QString toolName(MicrosoftService service)
{
    switch (service.value) {
    case MicrosoftService::files:
        return u"shares.driveItem"_s;
    case MicrosoftService::oneNote:
        return u"onenote.pages.content"_s;
    case MicrosoftService::calendar:
        return u"calendarView"_s;
    case MicrosoftService::mail:
        return u"messages.get"_s;
    case MicrosoftService::teamsChat:
    case MicrosoftService::teamsTranscripts:
    case MicrosoftService::sharePoint:
    case MicrosoftService::tasks:
        break;
    }
    return {};
}

QList<Reference> references(const QStringList &texts)
{
    static const QRegularExpression linkPattern(
        u"https?://[^\\s<>\"'\\)\\]\\}]+"_s, QRegularExpression::UseUnicodePropertiesOption);
    QList<Reference> found;
    QSet<Reference> seen;
    for (const QString &text : texts) {
        QRegularExpressionMatchIterator matches = linkPattern.globalMatch(text);
        while (matches.hasNext()) {
            const QString link = microsoftLinkTrimmed(matches.next().captured(0));
            const std::optional<Reference> reference = microsoftLinkClassified(link);
            if (reference && !seen.contains(*reference)) {
                seen.insert(*reference);
                found.append(*reference);
            }
        }
    }
    return found;
}

QCoro::Task<Round> render(TaskContext context, QList<Reference> references, QSet<MicrosoftService> granted,
    int limitPerService, int cap, Reader read)
{
    Round round;
    const QSet<MicrosoftService> readable = readableServices();
    for (const MicrosoftService service : MicrosoftService::allCases()) {
        if (!readable.contains(service) || !granted.contains(service))
            continue;
        QStringList texts;
        int taken = 0;
        for (const Reference &reference : references) {
            if (reference.service != service)
                continue;
            if (taken >= limitPerService)
                break;
            ++taken;
            context.checkCancellation();
            std::optional<FetchedDocument> document;
            if (read) {
                try {
                    document = co_await read(context, reference);
                } catch (const CancellationError &) {
                    if (context.isCancelled())
                        throw;
                } catch (...) {
                    // A failed document is left out and reported; the others are still read.
                }
            }
            if (!document) {
                round.reads.append(DocumentRead { reference, GroundingReadState::unavailable });
                continue;
            }
            round.reads.append(DocumentRead { reference, GroundingReadState::read });
            const QString body = text::trimmed(document->text);
            if (!body.isEmpty())
                texts.append(u"## "_s + document->title + u"\n"_s + body);
        }
        if (!texts.isEmpty())
            round.rendered.append(Rendered {
                service, toolName(service), text::prefixCharacters(texts.join(u"\n\n"_s), std::max(cap, 0)) });
    }
    co_return round;
}

} // namespace velmora::MicrosoftLinkedDocuments
