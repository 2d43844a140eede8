/*
 * Reads grounding text from a team chat or a wiki over https and reports which services the user
 * has muted. search picks one of two paths by service: the wiki path formats the pages found by
 * the remote search, while the chat path fetches recent messages channel by channel and matches
 * the words locally. Both go through the same request helper, treat a failed or odd answer as no
 * result, and end in the same step that neutralises markers. Cancellation is the exception: it is
 * rethrown so that a stopped task really stops.
 */
#include "Integrations/TeamConnectors.h"

#include "Config/Config.h"
#include "Models/Integrations/FetchedDocument.h"
#include "Models/PromptWorkflowGrounding.h"
#include "Net/HttpExchange.h"
#include "Net/LLMError.h"
#include "Platform/Text/UnicodeText.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkRequest>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace velmora::TeamConnectors {

namespace {

constexpr int teamTimeoutMs = 20'000;
constexpr int historyLimit = 50;
constexpr qsizetype selectedMessages = 12;
constexpr qsizetype pageCharacters = 800;
const QString serviceName = u"Team connector"_s;

struct BasicCredentials
{
    QString user;
    QString password;
};

// One https GET; the body of a 2xx answer. Basic credentials replace a bearer token.
QCoro::Task<QByteArray> request(TaskContext context, QNetworkAccessManager &session, QString urlText,
    std::optional<QString> bearer, std::optional<BasicCredentials> basic)
{
    // A site typed without its scheme fails here, and so does plain http, before any credential is
    // attached to a request.
    const QUrl url(urlText, QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != u"https"_s)
        throw LLMError::badResponse(serviceName);
    QNetworkRequest get(url);
    get.setTransferTimeout(teamTimeoutMs);
    // A token never follows a redirect to another host.
    get.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    if (bearer && !bearer->isEmpty())
        get.setRawHeader("Authorization", "Bearer " + bearer->toUtf8());
    // Set after the bearer header on purpose: setRawHeader overwrites the same name, so Basic wins
    // when both are given.
    if (basic)
        get.setRawHeader("Authorization", "Basic " + (basic->user + u':' + basic->password).toUtf8().toBase64());
    const HttpReply reply = co_await Http::send(context, session, get, "GET");
    if (!reply.isSuccess())
        throw LLMError::badResponse(serviceName);
    co_return reply.body;
}

// Unparsable bytes and a top-level array both become an empty object. Lookups in it yield
// undefined values, which the callers' type checks then turn into "no result" without a separate
// error path.
QJsonObject objectOf(const QByteArray &body)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    return error.error == QJsonParseError::NoError && document.isObject() ? document.object() : QJsonObject();
}

// An empty array passes, so a caller that needs at least one entry tests for that itself. One
// entry of another type fails the whole array.
bool isArrayOfObjects(const QJsonValue &value)
{
    if (!value.isArray())
        return false;
    const QJsonArray array = value.toArray();
    return std::all_of(array.begin(), array.end(), [](const QJsonValue &item) { return item.isObject(); });
}

QCoro::Task<QList<TeamItem>> slackHistory(
    TaskContext context, QNetworkAccessManager &session, QUrl host, QString channel, QString bearer)
{
    QUrl url = host;
    url.setPath(url.path() + u"/api/conversations.history"_s);
    // The channel id is one query value whatever it holds.
    url.setQuery(u"channel="_s + QString::fromLatin1(QUrl::toPercentEncoding(channel)) + u"&limit="_s
            + QString::number(historyLimit),
        QUrl::StrictMode);
    QByteArray body;
    // A failed channel yields an empty list, which lets search carry on with the remaining
    // channels.
    try {
        body = co_await request(context, session, url.toString(QUrl::FullyEncoded), bearer, std::nullopt);
    } catch (const CancellationError &) {
        throw;
    } catch (...) {
        co_return {};
    }
    const QJsonObject answer = objectOf(body);
    const QJsonValue ok = answer.value(u"ok"_s);
    const QJsonValue messages = answer.value(u"messages"_s);
    // Slack reports API errors in the body with "ok" false, often under a 200 status, so the HTTP
    // check alone is not enough.
    if (!ok.isBool() || !ok.toBool() || !isArrayOfObjects(messages))
        co_return {};
    QList<TeamItem> items;
    for (const QJsonValue &entry : messages.toArray()) {
        const QJsonObject message = entry.toObject();
        const QJsonValue text = message.value(u"text"_s);
        if (!text.isString() || text.toString().isEmpty())
            continue;
        const QJsonValue user = message.value(u"user"_s);
        bool read = false;
        const double seconds = message.value(u"ts"_s).toString().toDouble(&read);
        // "ts" is a string of seconds: "1700000000.5" becomes 1700000000500 ms. Text that is no
        // number, or is infinite or NaN, gives 0, the epoch. The clamp keeps the product within
        // 1e14, since converting a double too large for qint64 is undefined behaviour.
        const double stamp = read && std::isfinite(seconds) ? std::clamp(seconds, -1e11, 1e11) : 0;
        items.append(TeamItem { TeamService::slack, channel, user.isString() ? user.toString() : u"bot"_s,
            text.toString(), QDateTime::fromMSecsSinceEpoch(qint64(stamp * 1000), Qt::UTC) });
    }
    co_return items;
}

QCoro::Task<std::optional<QString>> confluenceSearch(TaskContext context, QNetworkAccessManager &session, QString query,
    qsizetype cap, QString site, QString email, QString token)
{
    static const QRegularExpression tags(u"<[^>]+>"_s, QRegularExpression::UseUnicodePropertiesOption);
    QByteArray body;
    try {
        body = co_await request(context, session, confluenceSearchURL(site, query), std::nullopt,
            BasicCredentials { std::move(email), std::move(token) });
    } catch (const CancellationError &) {
        throw;
    } catch (...) {
        co_return std::nullopt;
    }
    const QJsonValue results = objectOf(body).value(u"results"_s);
    // The emptiness test makes a search without hits answer none instead of an empty text.
    if (!isArrayOfObjects(results) || results.toArray().isEmpty())
        co_return std::nullopt;
    QStringList blocks;
    for (const QJsonValue &entry : results.toArray()) {
        const QJsonObject result = entry.toObject();
        const QJsonValue title = result.value(u"title"_s);
        if (!title.isString())
            continue;
        // Each toObject() on a missing or wrongly typed level gives an empty object, so a page
        // without a stored body still contributes its title.
        const QJsonValue value = result.value(u"body"_s).toObject().value(u"storage"_s).toObject().value(u"value"_s);
        QString text = value.isString() ? value.toString() : QString();
        // Tags turn into a blank rather than nothing, so "<p>One</p><p>Two</p>" does not run
        // together as "OneTwo". Stripping comes before the cut, so markup does not use up the
        // page's share of characters.
        text.replace(tags, u" "_s);
        blocks.append(u"## "_s + title.toString() + u"\n"_s + text::prefixCharacters(text, pageCharacters));
    }
    co_return text::prefixCharacters(blocks.join(u"\n\n"_s), cap);
}

} // namespace

QUrl defaultSlackHost()
{
    return QUrl(u"https://slack.com"_s);
}

QString confluenceSearchURL(const QString &site, const QString &query)
{
    QString base = site;
    while (!base.isEmpty() && (base.front() == u'/' || base.front() == u' '))
        base.remove(0, 1);
    while (!base.isEmpty() && (base.back() == u'/' || base.back() == u' '))
        base.chop(1);
    // A double quote inside the query would close the CQL phrase early. The query `plan "B"`
    // becomes `text ~ "plan B"` and is sent as "text%20~%20%22plan%20B%22".
    const QString cql = u"text ~ \""_s + QString(query).remove(u'"') + u"\""_s;
    return base + u"/wiki/rest/api/content/search?cql="_s + QString::fromLatin1(QUrl::toPercentEncoding(cql))
        + u"&limit=5&expand=body.storage"_s;
}

QCoro::Task<std::optional<QString>> search(TaskContext context, TeamConnectorReadRequest request, QString query,
    qsizetype cap, QNetworkAccessManager &session, QUrl slackHost)
{
    // A negative cap becomes 0, and a large one is held to the limit for fetched documents.
    const qsizetype bounded = std::clamp<qsizetype>(cap, 0, FetchedDocument::textCharacters);
    std::optional<QString> text;
    if (request.service == TeamService::confluence) {
        text = co_await confluenceSearch(
            context, session, query, bounded, request.confluenceSite, request.confluenceEmail, request.confluenceToken);
    } else {
        // Words are split at blanks only and matched as lower-case substrings: "Plan Q3" finds a
        // message with "planning" or "q3-draft". A blank query has no words, matches nothing and
        // so gives none.
        const QStringList words = query.toLower().split(u' ', Qt::SkipEmptyParts);
        QList<TeamItem> items;
        for (const QString &channel : std::as_const(request.slackChannelIDs))
            items += co_await slackHistory(context, session, slackHost, channel, request.slackToken);
        QStringList lines;
        // Messages are taken in channel order until the limit is reached, so the channels listed
        // first fill the places first.
        for (const TeamItem &item : std::as_const(items)) {
            if (lines.size() >= selectedMessages)
                break;
            const QString lowered = item.text.toLower();
            if (std::any_of(words.cbegin(), words.cend(), [&](const QString &word) { return lowered.contains(word); }))
                lines.append(u"["_s + item.channel + u"] "_s + item.author + u": "_s + item.text);
        }
        if (!lines.isEmpty())
            text = text::prefixCharacters(lines.join(u'\n'), bounded);
    }
    if (!text)
        co_return std::nullopt;
    // Runs on the finished text of either service, so channel names, authors and page titles are
    // covered along with the message bodies.
    co_return PromptWorkflows::neutralizeUntrustedMarkers(*text);
}

QList<TeamService> configured()
{
    return {};
}

// The complement of mutedReads: given the same list and settings, each service lands in exactly
// one of the two results.
QList<TeamService> researchable(const QList<TeamService> &among, const UserDefaults &defaults)
{
    const QSet<QString> muted = Config::mutedConnectedApps(defaults);
    QList<TeamService> services;
    for (const TeamService service : among)
        if (!muted.contains(service.sourceID()))
            services.append(service);
    return services;
}

QList<TeamService> researchable(const UserDefaults &defaults)
{
    return researchable(configured(), defaults);
}

QList<GroundingSourceRead> mutedReads(const QList<TeamService> &among, const UserDefaults &defaults)
{
    const QSet<QString> muted = Config::mutedConnectedApps(defaults);
    QList<GroundingSourceRead> reads;
    for (const TeamService service : among)
        if (muted.contains(service.sourceID()))
            reads.append(GroundingSourceRead { service.sourceID(), service.displayName(), GroundingReadState::muted });
    return reads;
}

} // namespace velmora::TeamConnectors
