#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QNetworkAccessManager>
#include <QUrl>

#include <functional>
#include <optional>

namespace velmora::test {

// Plays the default browser of a loopback sign-in: the opener a receiver is given records each
// URL it is asked to show and, when a script is set, loads the URL that script makes of it,
// following every redirect (a sign-in page's 302 to the receiver, the receiver's 302 to the done
// page) the way a browser does: at most 10, never from https to http but
// to 127.0.0.1. Redirects are followed
// here, from the network's one finished signal, so no reply carries a connection of its own
// (whose slot object the network's thread could release while the test's thread made it).
class RedirectBrowser final
{
public:
    // What to load for an opened URL: the URL itself (a peer redirects it on), a callback the
    // test wrote, or none to leave the tab open and load nothing.
    using Script = std::function<std::optional<QUrl>(const QUrl &opened)>;

    struct Visit
    {
        QList<QUrl> urls; // each address loaded, the redirects followed included
        int status = 0; // of the last answer; 0 when none came
        QByteArray body;
        bool finished = false;
    };

    RedirectBrowser();

    void setScript(Script script) { m_script = std::move(script); }
    // The opener to hand the receiver.
    std::function<void(const QUrl &)> opener();

    const QList<QUrl> &opened() const { return m_opened; }
    const QList<Visit> &visits() const { return m_visits; }
    // Loads `url` outside any opening (a second tab, a forged request from another page).
    void load(const QUrl &url);
    // The guard stops a broken receiver from hanging the test; it is not a timing assertion.
    bool waitForVisits(int count);

    // A loopback port nothing listens at right now, for a receiver to take.
    static quint16 freePort();
    // One raw request on a fresh connection to 127.0.0.1:`port`; the bytes the receiver
    // answered before it closed.
    static QByteArray exchange(quint16 port, const QByteArray &request);

private:
    void request(qsizetype visit, const QUrl &url);
    void settle(QNetworkReply *reply);

    QNetworkAccessManager m_network;
    QHash<QNetworkReply *, qsizetype> m_pending; // each reply's visit
    Script m_script;
    QList<QUrl> m_opened;
    QList<Visit> m_visits;
};

} // namespace velmora::test
