// The browser step of a connector sign-in: extra query items on the authorization page, the
// hook before the browser opens, and the callback handed back on the registered redirect URI.
#include "MCP/MCPLoopbackAuthorizationDelegate.h"

#include "support/RedirectBrowser.h"
#include "support/RunAsync.h"

#include <QUrlQuery>

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace velmora::test;
using namespace Qt::StringLiterals;

namespace {

using Items = MCPLoopbackAuthorizationDelegate::QueryItems;

// The order counts: items the page lacks are appended in this order, so an expected URL that gains
// both ends in access_type and then prompt.
const Items googleItems { { u"access_type"_s, u"offline"_s }, { u"prompt"_s, u"consent"_s } };

} // namespace

TEST(MCPLoopbackAuthorizationDelegate, addsOnlyTheQueryItemsTheAuthorizationURLLacks)
{
    struct Case
    {
        const char *url;
        const char *expected;
    };
    // An item is matched by name, whatever its value. The second page already has prompt=none, so
    // it keeps none and gains access_type alone; the third has both names and comes back as it
    // was. The first also shows that the page's own a%20b is carried through without being encoded
    // a second time.
    const Case cases[] = {
        { "https://accounts.example/o/auth?client_id=a%20b&state=s",
            "https://accounts.example/o/auth?client_id=a%20b&state=s&access_type=offline&prompt=consent" },
        { "https://accounts.example/o/auth?prompt=none",
            "https://accounts.example/o/auth?prompt=none&access_type=offline" },
        { "https://accounts.example/o/auth?access_type=online&prompt=none",
            "https://accounts.example/o/auth?access_type=online&prompt=none" },
        { "https://accounts.example/o/auth", "https://accounts.example/o/auth?access_type=offline&prompt=consent" },
    };
    for (const Case &test : cases) {
        SCOPED_TRACE(test.url);
        const QUrl url(QString::fromLatin1(test.url));
        EXPECT_EQ(MCPLoopbackAuthorizationDelegate::applying(googleItems, url).toString(QUrl::FullyEncoded),
            QString::fromLatin1(test.expected));
        EXPECT_EQ(MCPLoopbackAuthorizationDelegate::applying({}, url), url);
    }
}

TEST(MCPLoopbackAuthorizationDelegate, rebasesTheCallbackOntoTheRegisteredRedirect)
{
    // The code holds an encoded plus. It has to come out as c%2B1 again, because a bare + in a
    // query can be read as a space and the code would no longer match. The fragments of both URLs
    // are dropped.
    const QUrl callback(u"http://127.0.0.1:52801/callback?code=c%2B1&state=s#frag"_s);
    EXPECT_EQ(
        MCPLoopbackAuthorizationDelegate::rebase(callback, QUrl(u"https://site.example/connect/callback/52801#x"_s))
            .toString(QUrl::FullyEncoded),
        u"https://site.example/connect/callback/52801?code=c%2B1&state=s"_s);
    // With no registered redirect, whether absent or an empty URL, the callback is returned whole,
    // its fragment included.
    EXPECT_EQ(MCPLoopbackAuthorizationDelegate::rebase(callback, std::nullopt), callback);
    EXPECT_EQ(MCPLoopbackAuthorizationDelegate::rebase(callback, QUrl()), callback);
    // The query is replaced and not merged: a callback without one also clears the registered
    // URI's own old=1.
    EXPECT_EQ(MCPLoopbackAuthorizationDelegate::rebase(
                  QUrl(u"http://127.0.0.1:1/callback"_s), QUrl(u"https://site.example/cb?old=1"_s))
                  .toString(QUrl::FullyEncoded),
        u"https://site.example/cb"_s);
}

TEST(MCPLoopbackAuthorizationDelegate, opensTheExtendedPageAndAnswersOnTheRegisteredURI)
{
    const quint16 port = RedirectBrowser::freePort();
    RedirectBrowser browser;
    // The state is read from the page that was opened, so the callback carries the value the
    // receiver waits for.
    browser.setScript([port](const QUrl &opened) -> std::optional<QUrl> {
        const QUrlQuery query(opened);
        return QUrl(
            u"http://127.0.0.1:%1/callback?code=abc&state=%2"_s.arg(port).arg(query.queryItemValue(u"state"_s)));
    });
    LoopbackRedirectServer::Options options;
    options.opener = browser.opener();
    options.activate = [] {};
    // A done page on this machine where nothing listens: the browser goes nowhere else.
    options.backendBaseURL = u"https://127.0.0.1:1"_s;
    int began = 0;
    MCPLoopbackAuthorizationDelegate::Extras extras;
    extras.extraQueryItems = googleItems;
    // The counter is captured by reference, which holds because runAsync returns before this scope
    // ends.
    extras.authorizationWillBegin = [&] { ++began; };
    MCPLoopbackAuthorizationDelegate delegate(port, options, 30, extras);

    const QUrl registered(u"https://site.example/connect/callback/%1"_s.arg(port));
    // The state is passed twice, inside the page's URL and as the value the callback must bring
    // back, and the two have to agree.
    const QUrl callback = runAsync(delegate.authorize(
        TaskContext(), QUrl(u"https://accounts.example/o/auth?state=st-1"_s), registered, u"st-1"_s));
    EXPECT_EQ(began, 1);
    ASSERT_EQ(browser.opened().size(), 1);
    EXPECT_EQ(browser.opened().first().toString(QUrl::FullyEncoded),
        u"https://accounts.example/o/auth?state=st-1&access_type=offline&prompt=consent"_s);
    EXPECT_EQ(callback.toString(QUrl::FullyEncoded), registered.toString() + u"?code=abc&state=st-1"_s);
    // The browser is sent on to the backend's done page of a connect, not of an account sign-in.
    ASSERT_TRUE(browser.waitForVisits(1));
    // Checked before index 1 is read: the visit must have gone on from its first URL to at least
    // one more.
    ASSERT_GE(browser.visits().first().urls.size(), 2);
    EXPECT_EQ(browser.visits().first().urls[1], QUrl(u"https://127.0.0.1:1/connect/done?flow=connect"_s));
}

TEST(MCPLoopbackAuthorizationDelegate, noCallbackInTimeFailsWithTheReceiversTimeout)
{
    RedirectBrowser browser;
    LoopbackRedirectServer::Options options;
    options.opener = browser.opener();
    // The browser has no script and so brings no callback, and the short limit of 0.2 ends the
    // wait.
    MCPLoopbackAuthorizationDelegate delegate(RedirectBrowser::freePort(), options, 0.2);
    try {
        runAsync(delegate.authorize(TaskContext(), QUrl(u"https://accounts.example/o/auth"_s), QUrl(), u"s"_s));
        // Without this line a sign-in that returned normally would pass the test, since the check
        // on the error's kind sits in the catch.
        ADD_FAILURE() << "no error";
    } catch (const LoopbackRedirectServer::LoopbackError &error) {
        EXPECT_EQ(error.kind(), LoopbackRedirectServer::LoopbackError::Kind::timeout);
    }
}

} // namespace VELMORA_UNITY_ID
