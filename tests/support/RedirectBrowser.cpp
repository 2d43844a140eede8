/*
 * Loads URLs with plain network requests and walks their redirects by hand, keeping a record of
 * each load. load opens a visit and sends the first request; settle runs when a reply finishes and
 * either sends the next hop for the same visit or closes it. Replies arrive through the event
 * loop, which waitForVisits runs.
 */
#include "support/RedirectBrowser.h"

#include "support/RunAsync.h"

#include <QHostAddress>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTcpServer>
#include <QTcpSocket>

#include <memory>

namespace velmora::test {

namespace {

constexpr qsizetype redirectLimit = 10;

} // namespace

RedirectBrowser::RedirectBrowser()
{
    // With Qt's own following switched off, each hop ends in a finished signal, which lets settle
    // judge the target.
    m_network.setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    QObject::connect(
        &m_network, &QNetworkAccessManager::finished, &m_network, [this](QNetworkReply *reply) { settle(reply); });
}

std::function<void(const QUrl &)> RedirectBrowser::opener()
{
    return [this](const QUrl &url) {
        m_opened.append(url);
        if (!m_script)
            return;
        if (const std::optional<QUrl> target = m_script(url))
            load(*target);
    };
}

void RedirectBrowser::load(const QUrl &url)
{
    m_visits.append(Visit { { url }, 0, {}, false });
    request(m_visits.size() - 1, url);
}

void RedirectBrowser::request(qsizetype visit, const QUrl &url)
{
    // Keeps an index, not a reference: m_visits may reallocate when another load appends to it
    // while this reply is out.
    m_pending.insert(m_network.get(QNetworkRequest(url)), visit);
}

void RedirectBrowser::settle(QNetworkReply *reply)
{
    reply->deleteLater();
    const auto pending = m_pending.constFind(reply);
    if (pending == m_pending.cend())
        return;
    const qsizetype index = *pending;
    m_pending.erase(pending);
    Visit &visit = m_visits[index];
    visit.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QUrl target = reply->attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl();
    // urls holds the first address too: after 10 redirects its size is 11 and the next is not
    // followed. A redirect refused here or below ends the visit with the redirect answer itself as
    // status and body.
    if (target.isValid() && visit.urls.size() <= redirectLimit) {
        const QUrl next = reply->url().resolved(target);
        // As browsers do, the loopback address counts as safe: a sign-in page sends them on to it.
        const bool loopback = next.scheme() == u"http" && next.host() == u"127.0.0.1";
        const bool lessSafe = reply->url().scheme() == u"https" && next.scheme() != u"https" && !loopback;
        if (!lessSafe) {
            visit.urls.append(next);
            request(index, next);
            return;
        }
    }
    visit.body = reply->readAll();
    visit.finished = true;
}

bool RedirectBrowser::waitForVisits(int count)
{
    return waitUntil([&] {
        int finished = 0;
        for (const Visit &visit : std::as_const(m_visits))
            finished += visit.finished ? 1 : 0;
        return finished >= count;
    });
}

quint16 RedirectBrowser::freePort()
{
    QTcpServer probe;
    // Port 0 has the system pick a free one; the probe closes on return, so that a receiver can
    // bind it.
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

QByteArray RedirectBrowser::exchange(quint16 port, const QByteArray &request)
{
    QTcpSocket socket;
    auto answer = std::make_shared<QByteArray>();
    bool closed = false;
    QObject::connect(&socket, &QTcpSocket::readyRead, &socket, [&] { *answer += socket.readAll(); });
    // A remote close and a failed connect both end the wait; if neither comes within waitUntil's
    // 10 seconds, the bytes so far are returned.
    QObject::connect(&socket, &QTcpSocket::disconnected, &socket, [&] { closed = true; });
    QObject::connect(&socket, &QTcpSocket::errorOccurred, &socket, [&] { closed = true; });
    socket.connectToHost(QHostAddress::LocalHost, port);
    QObject::connect(&socket, &QTcpSocket::connected, &socket, [&] { socket.write(request); });
    waitUntil([&] { return closed; });
    *answer += socket.readAll();
    return *answer;
}

} // namespace velmora::test
