#pragma once

#include "support/LoopbackHttpServer.h"
#include "support/RedirectBrowser.h"

#include <QNetworkAccessManager>
#include <QUrlQuery>

#include <functional>

namespace velmora::test {

// A provider's consent page and token endpoint played on loopback, with the browser that visits
// them: GET at the consent path sends the browser back to the request's redirect_uri with what
// `callbackQuery` makes of the request's state; POST at the token path answers `token`. Each
// attempt's consent request is recorded once (the browser may send one twice).
class ConsentPagePeer
{
public:
    ConsentPagePeer(const QByteArray &consentPath, const QByteArray &tokenPath)
    {
        provider.on("GET", consentPath, [this](const RecordedRequest &request) {
            if (consentRequests.isEmpty()
                || valueOf(consentRequests.last(), u"state") != valueOf(request.query, u"state"))
                consentRequests.append(request.query);
            const QByteArray query = callbackQuery(valueOf(request.query, u"state"));
            QByteArray location = valueOf(request.query, u"redirect_uri").toUtf8();
            if (!query.isEmpty())
                location += "?" + query;
            return Response(302).header("Location", location);
        });
        provider.on("POST", tokenPath, [this](const RecordedRequest &) { return token; });
        backend.on("GET", "/connect/done", Response(200, "done"));
        browser.setScript([](const QUrl &opened) { return std::optional<QUrl>(opened); });
    }

    static QString valueOf(const QUrlQuery &query, QStringView name)
    {
        return query.queryItemValue(name.toString(), QUrl::FullyDecoded);
    }
    // The names of a query's items, in order.
    static QStringList names(const QUrlQuery &query)
    {
        QStringList names;
        for (const auto &item : query.queryItems())
            names.append(item.first);
        return names;
    }
    // The forms posted to the token endpoint, in order.
    QList<QUrlQuery> tokenForms() const
    {
        QList<QUrlQuery> forms;
        for (const RecordedRequest &request : provider.requests())
            if (request.method == "POST")
                forms.append(QUrlQuery(QString::fromUtf8(request.body)));
        return forms;
    }
    // The callback query of each kept case, "STATE" standing for the attempt's state.
    void answerWith(const QByteArray &query)
    {
        callbackQuery = [query](const QString &state) -> QByteArray {
            QByteArray answered = query;
            return answered.replace("STATE", QUrl::toPercentEncoding(state));
        };
    }

    std::function<QByteArray(const QString &state)> callbackQuery;
    Response token = Response::json("{}");
    LoopbackHttpServer provider;
    LoopbackHttpServer backend;
    QNetworkAccessManager network;
    RedirectBrowser browser;
    QList<QUrlQuery> consentRequests;
};

} // namespace velmora::test
