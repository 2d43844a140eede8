/*
 * Runs the Fathom importer through the fixture's live sender against a local TLS peer and checks
 * how three bad endings reach the caller: a redirect, an oversized answer and a lost peer. The
 * first two set a handler and compare the connector error that failure() returns; the third takes
 * the server away and looks at the exception itself.
 */
#include "Integrations/HistoryImport/Connectors/FathomAPIImporter.h"
#include "Integrations/HistoryImport/ImporterPeer.h"

using namespace Qt::StringLiterals;

namespace velmora::test {
namespace VELMORA_UNITY_ID {

class HistoryImportLiveSender : public ImporterPeer
{
};

TEST_F(HistoryImportLiveSender, aRedirectIsNotFollowedSoTheKeyGoesNowhereElse)
{
    answer([this](const RecordedRequest &request) -> TlsResponse {
        if (request.path == "/elsewhere")
            return json({ { u"items"_s, QJsonArray {} } });
        return { 302, {}, "text/plain", { { "Location", at("/elsewhere").toEncoded() } } };
    });
    EXPECT_EQ(failure(FathomAPIImporter(at("/external/v1"))), HistoryImportConnectorError::unexpectedStatus(302));
    // Fatal, because constFirst() below needs a recorded request. A followed redirect would make
    // the count 2.
    ASSERT_EQ(server().requestCount(), 1);
    EXPECT_EQ(server().requests().constFirst().path, "/external/v1/meetings");
}

TEST_F(HistoryImportLiveSender, anAnswerPastTheCapIsRefusedAsTooLarge)
{
    // One byte past the cap, the smallest size that has to be refused.
    const QByteArray huge(HistoryImportHTTP::maximumAnswerBytes + 1, ' ');
    answer([&huge](const RecordedRequest &) { return TlsResponse { 200, huge, "application/json" }; });
    EXPECT_EQ(
        failure(FathomAPIImporter(at("/external/v1"))), HistoryImportConnectorError::malformed(u"answer too large"_s));
    EXPECT_EQ(HistoryImportConnectorError::malformed(u"answer too large"_s).errorDescription(),
        u"Unexpected answer from the tool: answer too large"_s);
}

TEST_F(HistoryImportLiveSender, aTransportFailurePassesThroughWithItsOwnText)
{
    // Nothing listens on the port once the peer is gone.
    const QUrl gone = at("/external/v1");
    // The URL has to be built before this, since at() reads the server.
    tls.server.reset();
    try {
        fetch(FathomAPIImporter(gone));
        ADD_FAILURE() << "the run returned";
    } catch (const HistoryImportConnectorError &) {
        ADD_FAILURE() << "a transport failure is the platform's own error";
    } catch (const Error &error) {
        EXPECT_FALSE(error.userMessage().isEmpty());
        // key-1 is the key that fetch() hands to the connector.
        EXPECT_FALSE(error.userMessage().contains(u"key-1"_s));
    }
}

} // namespace VELMORA_UNITY_ID
} // namespace velmora::test
