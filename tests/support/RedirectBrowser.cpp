#include "support/RedirectBrowser.h"

#include "support/RunAsync.h"

#include <QHostAddress>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTcpServer>
#include <QTcpSocket>

#include <memory>

namespace velmora::test {

RedirectBrowser::RedirectBrowser()
{
    m_network.setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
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
    const qsizetype index = m_visits.size();
    m_visits.append(Visit { { url }, 0, {}, false });
    QNetworkRequest request(url);
    request.setMaximumRedirectsAllowed(10);
    QNetworkReply *reply = m_network.get(request);
    QObject::connect(reply, &QNetworkReply::redirected, reply,
        [this, index](const QUrl &next) { m_visits[index].urls.append(next); });
    QObject::connect(reply, &QNetworkReply::finished, reply, [this, index, reply] {
        Visit &visit = m_visits[index];
        visit.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        visit.body = reply->readAll();
        visit.finished = true;
        reply->deleteLater();
    });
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
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

QByteArray RedirectBrowser::exchange(quint16 port, const QByteArray &request)
{
    QTcpSocket socket;
    auto answer = std::make_shared<QByteArray>();
    bool closed = false;
    QObject::connect(&socket, &QTcpSocket::readyRead, &socket, [&] { *answer += socket.readAll(); });
    QObject::connect(&socket, &QTcpSocket::disconnected, &socket, [&] { closed = true; });
    QObject::connect(&socket, &QTcpSocket::errorOccurred, &socket, [&] { closed = true; });
    socket.connectToHost(QHostAddress::LocalHost, port);
    QObject::connect(&socket, &QTcpSocket::connected, &socket, [&] { socket.write(request); });
    waitUntil([&] { return closed; });
    *answer += socket.readAll();
    return *answer;
}

} // namespace velmora::test
