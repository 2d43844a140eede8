/*
 * Intercepts client registration requests and adds site and logo to the JSON body when it carries
 * the brand's client name. claims() picks the requests; start() marks one, swaps in the enriched
 * body if there is one, and forwards it either way. The network made at the end carries this
 * interceptor from the start.
 */
#include "DCRBranding.h"

#include "BuildSettings.h"
#include "Platform/Text/UnicodeText.h"

#include <QJsonDocument>
#include <QJsonObject>

using namespace Qt::StringLiterals;

namespace velmora {

DCRBrandingInterceptor::DCRBrandingInterceptor(Branding branding)
    : m_branding(std::move(branding))
{ }

DCRBrandingInterceptor::Branding DCRBrandingInterceptor::buildBranding()
{
    QString site = text::trimmed(QString::fromUtf8(BuildSettings::siteURL));
    // Without this the logo address would hold a double slash before "assets".
    while (site.endsWith(u'/'))
        site.chop(1);
    return { site, site + u"/assets/apple-touch-icon.png"_s };
}

bool DCRBrandingInterceptor::claims(const InterceptedRequest &request) const
{
    return !RequestMarks::isMarked(request.request, handledMark) && request.method == "POST"
        && request.request.url().isValid() && request.request.url().path().endsWith(u"/register"_s);
}

void DCRBrandingInterceptor::start(
    InterceptedRequest request, InterceptedReply *reply, InterceptingNetworkAccessManager &network)
{
    // The mark must be set before forwarding: claims() refuses marked requests, so this one is not
    // taken a second time.
    RequestMarks::mark(request.request, handledMark);
    if (std::optional<QByteArray> branded = enrichedRegistrationBody(request.body)) {
        request.body = *branded;
        // The new body is longer, so a length set for the old one would no longer fit.
        request.request.setHeader(QNetworkRequest::ContentLengthHeader, request.body.size());
    }
    network.forward(request, reply);
}

std::optional<QByteArray> DCRBrandingInterceptor::enrichedRegistrationBody(const QByteArray &body) const
{
    if (body.isEmpty())
        return std::nullopt;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    QJsonObject object = document.object();
    const QJsonValue name = object.value(u"client_name"_s);
    if (!name.isString() || name.toString() != clientName)
        return std::nullopt;
    bool added = false;
    // Presence alone counts: a value the client already sent, even an empty or null one, is kept.
    if (!object.contains(u"client_uri"_s)) {
        object.insert(u"client_uri"_s, m_branding.site);
        added = true;
    }
    if (!object.contains(u"logo_uri"_s)) {
        object.insert(u"logo_uri"_s, m_branding.logo);
        added = true;
    }
    // Returning none lets start() forward the original bytes, where a rewritten document could
    // differ in key order and spacing.
    if (!added)
        return std::nullopt;
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

std::unique_ptr<InterceptingNetworkAccessManager> makeOAuthSessionNetwork(DCRBrandingInterceptor::Branding branding)
{
    auto network = std::make_unique<InterceptingNetworkAccessManager>();
    network->appendInterceptor(std::make_shared<DCRBrandingInterceptor>(std::move(branding)));
    return network;
}

} // namespace velmora
