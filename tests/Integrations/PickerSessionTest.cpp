/*
 * Follows a document picker session from opening its page to remembering what was picked. A server
 * id gives a fixed loopback port, which goes into the page's address together with a state, the
 * known document ids and a code. That code comes from posting the access token to the backend,
 * tested here over pinned TLS. The callback returns the picks, which count only if its state
 * equals the one sent. The grant store then keeps the picks in one list per owner, and can move a
 * list when an owner's name changes.
 */
#include "Integrations/PickerSession.h"
#include "Integrations/GoogleFileGrantStore.h"
#include "Models/Integrations/StableLoopbackPort.h"
#include "Net/BackendPinning.h"
#include "Platform/Settings/UserDefaults.h"
#include "support/LoopbackHttpServer.h"
#include "support/LoopbackTlsServer.h"
#include "support/PinnedTlsBackend.h"
#include "support/RunAsync.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTemporaryDir>
#include <QUrlQuery>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace velmora::test {
namespace VELMORA_UNITY_ID {

using Reference = GoogleLinkedDocumentReference;

// Both ids have a form the picker accepts, this one with an underscore and a dash in it. The tests
// use "short" as the counterexample that is refused.
const QString docID = u"1AbCdEfGhIjK_-lmn"_s;
const QString sheetID = u"2ZyXwVuTsRqP"_s;

TEST(StableLoopbackPort, isFixedPerServerIDWithinItsRange)
{
    // Exact numbers pin the mapping itself: a change to it would fail here even if the new port
    // stayed within the range. An empty id has a port as well.
    EXPECT_EQ(StableLoopbackPort::port(u"google-picker"_s), 52843);
    EXPECT_EQ(StableLoopbackPort::port(QString()), 52757);
    // The range is inclusive and holds 700 ports, 52720 to 53419. One id has letters outside
    // ASCII.
    for (const QString &id : { u"notion"_s, u"linear"_s, u"ünïcode"_s }) {
        EXPECT_GE(StableLoopbackPort::port(id), 52720);
        EXPECT_LE(StableLoopbackPort::port(id), 53419);
    }
}

TEST(PickerSession, theAddressCarriesStateIdsAndTheCodeButNeverMoreThanThePageNeeds)
{
    const QList<Reference> references { { GoogleService::docs, docID }, { GoogleService::sheets, u"short"_s },
        { GoogleService::sheets, sheetID } };
    // Only the scheme and host of the base survive. The surrounding spaces, the path "/base/" and
    // the query "x=1" are dropped, and the port becomes the last part of the new path.
    const std::optional<QUrl> url = PickerSession::authorizationURL(
        u"  https://backend.example/base/?x=1  "_s, 52843, references, u"STATE-1"_s, u"c0de+X/y=="_s);
    ASSERT_TRUE(url);
    EXPECT_EQ(url->scheme(), u"https"_s);
    EXPECT_EQ(url->host(), u"backend.example"_s);
    EXPECT_EQ(url->path(), u"/picker/52843"_s);
    const QUrlQuery query(*url);
    EXPECT_EQ(query.queryItemValue(u"state"_s), u"STATE-1"_s);
    // An id of the wrong form is not handed to the page.
    EXPECT_EQ(query.queryItemValue(u"ids"_s, QUrl::FullyDecoded), docID + u","_s + sheetID);
    EXPECT_FALSE(query.hasQueryItem(u"x"_s));
    // The code sits in the fragment, which browsers do not send to the server. It is
    // percent-encoded: "+" becomes %2B, "/" becomes %2F and "=" becomes %3D.
    EXPECT_EQ(url->fragment(QUrl::FullyEncoded), u"code=c0de%2BX%2Fy%3D%3D"_s);

    // A blank code leaves out the whole fragment, and an empty reference list leaves out the "ids"
    // item instead of sending it empty.
    const std::optional<QUrl> bare
        = PickerSession::authorizationURL(u"https://backend.example"_s, 1, {}, u"S"_s, u"  "_s);
    ASSERT_TRUE(bare);
    EXPECT_FALSE(bare->hasFragment());
    EXPECT_FALSE(QUrlQuery(*bare).hasQueryItem(u"ids"_s));

    // A blank base, "off" in either case and with spaces around it, text that is no URL and a
    // scheme such as ftp all give no address.
    for (const QString &base : { u""_s, u"  "_s, u"OFF"_s, u" off "_s, u"not a url"_s, u"ftp://backend.example"_s })
        EXPECT_FALSE(PickerSession::authorizationURL(base, 1, references, u"S"_s, u"code"_s)) << base.toStdString();
}

TEST(PickerSession, aCallbackGivesItsPickedDocumentsOnlyForTheExpectedState)
{
    const auto callback = [](const QString &query) { return QUrl(u"http://127.0.0.1:52843/picked?"_s + query); };
    struct Case
    {
        QString query;
        // No value means the callback was refused; an empty list means it was genuine but nothing
        // was picked.
        std::optional<QList<Reference>> picked;
    };
    // In the second case six items shrink to two: the first docs item and the last drive item. The
    // sheet id in the last one is still accepted, because its two earlier appearances were not
    // valid picks. A wrong state, a missing one and one without a value all refuse the callback,
    // however good its picks are.
    const QList<Case> cases {
        { u"state=S1&picked=docs:"_s + docID + u",sheets:"_s + sheetID,
            QList<Reference> { { GoogleService::docs, docID }, { GoogleService::sheets, sheetID } } },
        // Unknown services, malformed ids, items without ":" and repeats are skipped.
        { u"state=S1&picked=docs:"_s + docID + u",word:"_s + sheetID + u",docs:short,"_s + sheetID + u",docs:"_s + docID
                + u",drive:"_s + sheetID,
            QList<Reference> { { GoogleService::docs, docID }, { GoogleService::drive, sheetID } } },
        { u"state=S1"_s, QList<Reference> {} },
        { u"state=S2&picked=docs:"_s + docID, std::nullopt },
        { u"picked=docs:"_s + docID, std::nullopt },
        { u"state&picked=docs:"_s + docID, std::nullopt },
    };
    for (const Case &c : cases)
        EXPECT_EQ(PickerSession::selection(callback(c.query), u"S1"_s), c.picked) << c.query.toStdString();
}

TEST(PickerSession, theHandOffGoesOnlyWhereATokenMayGo)
{
    // The slash that ends the base is not doubled in the endpoint.
    EXPECT_EQ(PickerSession::handoffEndpoint(u"https://backend.example/"_s),
        QUrl(u"https://backend.example/api/picker/handoff"_s));
    // Plain http is accepted for the loopback address but not for another host, because the
    // request carries the access token.
    EXPECT_TRUE(PickerSession::handoffEndpoint(u"http://127.0.0.1:8080"_s));
    EXPECT_FALSE(PickerSession::handoffEndpoint(u"http://backend.example"_s));
    EXPECT_FALSE(PickerSession::handoffEndpoint(u""_s));
    // The same rule holds when the call is made directly. The temporary network manager lives
    // until the end of the full expression, so it outlasts the awaited call.
    EXPECT_THROW(runAsync(PickerSession::handoffCode(TaskContext(), u"http://backend.example"_s, u"ya29.token"_s,
                     u"S"_s, *std::make_unique<QNetworkAccessManager>())),
        PickerSession::HandoffError);
}

// Adds the backend's replies and the hand-off call to the inherited pinned server and client.
class PickerHandoff : public PinnedTlsBackend
{
protected:
    // Status and body are captured by value because the handler runs later, after this method has
    // returned.
    void answer(int status, QByteArray body)
    {
        server->setHandler([status, body](const RecordedRequest &) {
            return TlsResponse { status, body, "application/json" };
        });
    }
    QString ask()
    {
        return runAsync(PickerSession::handoffCode(TaskContext(), base, u"ya29.secret"_s, u"STATE-9"_s, *pinned));
    }
    // Only a HandoffError is turned into its kind; another exception escapes to the test. If
    // nothing is thrown the test is already marked as failed, and the value returned at the end
    // merely completes the method.
    PickerSession::HandoffError::Kind failure()
    {
        try {
            ask();
        } catch (const PickerSession::HandoffError &error) {
            return error.kind();
        }
        ADD_FAILURE() << "the hand-off did not fail";
        return PickerSession::HandoffError::Kind::notConfigured;
    }
};

TEST_F(PickerHandoff, postsTheTokenInTheBodyAndReturnsTheCode)
{
    answer(200, R"({"code":"one-time_CODE42"})");
    EXPECT_EQ(ask(), u"one-time_CODE42"_s);
    ASSERT_EQ(server->requestCount(), 1);
    const RecordedRequest request = server->requests().first();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.path, "/api/picker/handoff");
    EXPECT_FALSE(request.target.contains("ya29"));
    const QJsonObject body = QJsonDocument::fromJson(request.body).object();
    EXPECT_EQ(body.value(u"accessToken"_s).toString(), u"ya29.secret"_s);
    EXPECT_EQ(body.value(u"state"_s).toString(), u"STATE-9"_s);
}

TEST_F(PickerHandoff, aRefusalOrAnUnusableCodeFails)
{
    // The body holds a code that is accepted with status 200, so this shows that the status
    // decides before the body is read.
    answer(503, R"({"code":"one-time_CODE42"})");
    EXPECT_EQ(failure(), PickerSession::HandoffError::Kind::http);
    // The replies are no JSON, a number as the code, a code that is too short, one with spaces and
    // one under another key.
    for (const QByteArray &body : QList<QByteArray> { "not json", R"({"code":7})", R"({"code":"short"})",
             R"({"code":"has spaces in it"})", R"({"other":"one-time_CODE42"})" }) {
        answer(200, body);
        EXPECT_EQ(failure(), PickerSession::HandoffError::Kind::malformed) << body.toStdString();
    }
}

TEST(GoogleFileGrantStore, keepsOneListPerOwnerAndNothingForAnOwnerWithoutOne)
{
    UserDefaults defaults = UserDefaults::inMemory();
    const QString owner = u"account:scope-1"_s;
    GoogleFileGrantStore::record(
        { { GoogleService::docs, docID }, { GoogleService::sheets, sheetID } }, owner, defaults);
    // The document is recorded a second time but stored once, and the new entry is added at the
    // end, so two calls of two entries leave three.
    GoogleFileGrantStore::record(
        { { GoogleService::docs, docID }, { GoogleService::calendar, u"evt"_s } }, owner, defaults);
    EXPECT_EQ(GoogleFileGrantStore::key(owner), u"google.grantedFiles.YWNjb3VudDpzY29wZS0x"_s);
    EXPECT_EQ(defaults.stringList(*GoogleFileGrantStore::key(owner)),
        QStringList({ u"docs:"_s + docID, u"sheets:"_s + sheetID, u"calendar:evt"_s }));
    EXPECT_EQ(GoogleFileGrantStore::granted(owner, defaults).size(), 3);
    EXPECT_TRUE(GoogleFileGrantStore::granted(u"account:scope-2"_s, defaults).isEmpty());
    EXPECT_TRUE(GoogleFileGrantStore::granted(u"local-device"_s, defaults).isEmpty());

    // No owner, an unresolved account and an account prefix with nothing after it have no key, so
    // recording for them is silently skipped.
    for (const std::optional<QString> &none : { std::optional<QString>(),
             std::optional<QString>(u"unresolved-account-scope"_s), std::optional<QString>(u"account:"_s) }) {
        GoogleFileGrantStore::record({ { GoogleService::docs, docID } }, none, defaults);
        EXPECT_FALSE(GoogleFileGrantStore::key(none));
    }
    // Neither the skipped records nor the earlier reads for other owners have created an entry.
    EXPECT_EQ(defaults.keys().size(), 1);

    // A value that is no list is kept aside, not written over.
    const QString local = *GoogleFileGrantStore::key(u"local-device"_s);
    defaults.setString(local, u"garbled"_s);
    GoogleFileGrantStore::record({ { GoogleService::docs, docID } }, u"local-device"_s, defaults);
    // The new list starts from nothing, with only the grant just recorded, while the old text
    // moves to a key of its own.
    EXPECT_EQ(defaults.stringList(local), QStringList({ u"docs:"_s + docID }));
    EXPECT_EQ(defaults.string(local + u".unreadable"_s), u"garbled"_s);
}

TEST(GoogleFileGrantStore, anOwnerMigrationMergesTheListsInGrantOrderAndKeepsAnUnreadableOneAside)
{
    UserDefaults defaults = UserDefaults::inMemory();
    const QString from = u"account:email:ana@x.io"_s;
    const QString to = u"account:u-1"_s;
    GoogleFileGrantStore::record({ { GoogleService::docs, docID } }, to, defaults);
    GoogleFileGrantStore::record(
        { { GoogleService::sheets, sheetID }, { GoogleService::docs, docID } }, from, defaults);
    // The target's entries come first and the source adds only what is not there yet. The source
    // holds sheet then document, the target the document, so the result is document then sheet.
    GoogleFileGrantStore::migrateOwnerState(from, to, defaults);
    EXPECT_FALSE(defaults.contains(*GoogleFileGrantStore::key(from)));
    EXPECT_EQ(defaults.stringList(*GoogleFileGrantStore::key(to)),
        QStringList({ u"docs:"_s + docID, u"sheets:"_s + sheetID }));

    // One owner spelt twice keeps its list; an unreadable source is set aside, not lost.
    GoogleFileGrantStore::migrateOwnerState(to, u"  "_s + to, defaults);
    EXPECT_EQ(GoogleFileGrantStore::granted(to, defaults).size(), 2);
    const QString source = *GoogleFileGrantStore::key(from);
    defaults.setString(source, u"garbled"_s);
    GoogleFileGrantStore::migrateOwnerState(from, to, defaults);
    EXPECT_FALSE(defaults.contains(source));
    EXPECT_EQ(defaults.string(source + u".unreadable"_s), u"garbled"_s);
    // The unreadable source added nothing to the target and took nothing from it.
    EXPECT_EQ(GoogleFileGrantStore::granted(to, defaults).size(), 2);
}

} // namespace VELMORA_UNITY_ID
} // namespace velmora::test
