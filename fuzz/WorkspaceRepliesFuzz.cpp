// What the Google and Microsoft 365 reads take from outside: a OneNote page's HTML made plain
// text, a calendar events list, the words of a question made a Drive search expression, a
// shared sheet's CSV export, and the error of a refused token request. No input crashes or stalls a reader; the text
// keeps the promised shape, every search term stays inside its quotes, and the rows read from CSV written back with
// every field quoted read the same.
#include "FuzzSupport.h"

#include "Integrations/CalendarService.h"
#include "Integrations/GoogleAuth.h"
#include "Integrations/GoogleSheetsService.h"
#include "Integrations/GoogleWorkspaceSearchService.h"
#include "Integrations/MicrosoftGraphService.h"
#include "Models/Integrations/GoogleService.h"
#include "Platform/Text/UnicodeText.h"

#include <QJsonDocument>
#include <QSet>

#include <optional>
#include <utility>

using namespace velmora;
using namespace Qt::StringLiterals;

namespace {

void pageText(const QByteArray &body)
{
    const QString text = MicrosoftGraphService::plainText(QString::fromUtf8(body));
    fuzz::require(text == text::trimmed(text), "page text with whitespace at an end");
    fuzz::require(!text.contains(u"\n\n\n"_s), "page text with two blank lines in a row");
}

void agenda(const QByteArray &body)
{
    try {
        const CalendarAgenda agenda = CalendarService::parse(body, { u"excluded"_s });
        fuzz::require(agenda.id != u"excluded"_s, "an excluded event chosen");
        fuzz::require(agenda.summary.startsWith(u"Event: "_s), "an agenda without its event line");
    } catch (const CalendarError &error) {
        fuzz::require(error.code() == CalendarError::Code::noEvent, "a list read as another failure than no event");
    }
}

void search(const QByteArray &body)
{
    const QStringList terms = GoogleWorkspaceSearchService::searchTerms(QString::fromUtf8(body));
    fuzz::require(terms.size() <= 4, "more than four search terms");
    const QString expression = GoogleWorkspaceSearchService::expression(
        terms, { GoogleService::docs, GoogleService::sheets, GoogleService::drive });
    // Read the quoted strings back as Drive does: each term must come out whole, in its own quotes.
    QStringList strings;
    std::optional<QString> open;
    for (qsizetype i = 0; i < expression.size(); ++i) {
        const QChar c = expression.at(i);
        if (open && c == u'\\' && i + 1 < expression.size())
            open->append(expression.at(++i));
        else if (c == u'\'' && open)
            strings.append(*std::exchange(open, std::nullopt));
        else if (c == u'\'')
            open = QString();
        else if (open)
            open->append(c);
    }
    fuzz::require(!open, "a search term left open");
    fuzz::require(strings.size() >= terms.size() && strings.mid(strings.size() - terms.size()) == terms,
        "a search term that does not read back from its quotes");
}

void sheet(const QByteArray &body)
{
    const QList<QStringList> rows = GoogleSheetsService::csvRows(QString::fromUtf8(body));
    QString written;
    for (const QStringList &row : rows) {
        QStringList fields;
        for (QString field : row)
            fields.append(u'"' + field.replace(u"\""_s, u"\"\""_s) + u'"');
        written += fields.join(u',') + u'\n';
    }
    fuzz::require(GoogleSheetsService::csvRows(written) == rows, "rows change through writing and reading");
    (void)GoogleSheetsService::rowsText(rows);
}

void tokenRefusal(const QByteArray &body)
{
    const std::optional<GoogleAuthError> error = GoogleAuth::oauthError(body);
    if (!error)
        return;
    fuzz::require(error->kind() == GoogleAuthError::Kind::server, "a token refusal read as another failure");
    fuzz::require(QJsonDocument::fromJson(body).isObject(), "a token refusal from a body that is not an object");
    (void)error->userMessage();
}

} // namespace

VELMORA_FUZZ_TARGET(const uint8_t *data, size_t size)
{
    return fuzz::pickReader(data, size, { pageText, agenda, search, sheet, tokenRefusal });
}
