/*
 * Checks the types through which long operations report failure, cancellation and progress. One
 * side cancels a shared token, possibly from another thread, and the working side polls it; the
 * first check after that throws an error named after the operation being checked. Progress values
 * limit their fraction when constructed and are decoded strictly from JSON, with phases written as
 * fixed raw texts.
 */
#include "DudodidIDE/GraniteDiagnostics.h"
#include "DudodidIDE/GraniteCancellationToken.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <thread>

using namespace Qt::StringLiterals;

namespace velmora {
namespace {

// Text that does not parse gives an empty object and no error. A literal with a slip in its syntax
// would therefore be refused for the wrong reason in the tables of bad input.
QJsonObject json(const char *text)
{
    return QJsonDocument::fromJson(text).object();
}

TEST(GraniteOperationErrors, DescriptionsFollowTheSharedShape)
{
    // A cancellation brings its own fixed code, and its details hold only the operation.
    const GraniteOperationError cancelled = GraniteOperationError::cancelled(u"Audio loading"_s);
    EXPECT_EQ(cancelled.kind(), GraniteOperationError::Kind::cancelled);
    EXPECT_EQ(cancelled.diagnosticCode(), u"GMLX-OP-001"_s);
    EXPECT_EQ(cancelled.technicalDetails(), u"operation=Audio loading"_s);
    EXPECT_EQ(cancelled.errorDescription(),
        u"[GMLX-OP-001] Audio loading was cancelled. Technical details: operation=Audio loading."_s);

    // Here the caller supplies the code, and the details also carry the cause.
    const GraniteOperationError wrapped
        = GraniteOperationError::underlying(u"GMLX-RUNTIME-003"_s, u"Speech model loading"_s, u"x"_s);
    EXPECT_EQ(wrapped.diagnosticCode(), u"GMLX-RUNTIME-003"_s);
    EXPECT_EQ(wrapped.errorDescription(),
        u"[GMLX-RUNTIME-003] Speech model loading failed. Technical details: operation=Speech model loading; underlying=x."_s);
    // The log form and the text a person reads are the same description.
    EXPECT_EQ(wrapped.userMessage(), wrapped.errorDescription());
}

TEST(GraniteOperationErrors, TokenCancelsEveryLaterCheckWithItsOwnOperation)
{
    GraniteCancellationToken token;
    EXPECT_FALSE(token.isCancelled());
    EXPECT_NO_THROW(token.checkCancellation(u"Audio loading"_s));
    token.cancel();
    // A second cancel changes nothing; the token simply stays cancelled.
    token.cancel();
    EXPECT_TRUE(token.isCancelled());
    // Two operations check the same token in turn. Each error must name the operation passed to
    // the check, as cancel() is told of none.
    for (const QString &operation : { u"Audio loading"_s, u"Punctuation formatting"_s }) {
        try {
            token.checkCancellation(operation);
            ADD_FAILURE() << "no cancellation";
        } catch (const GraniteOperationError &error) {
            EXPECT_EQ(error.kind(), GraniteOperationError::Kind::cancelled);
            EXPECT_EQ(error.operation(), operation);
        }
    }
}

TEST(GraniteOperationErrors, CancelFromAnotherThreadReachesTheNextCheck)
{
    GraniteCancellationToken token;
    std::atomic<bool> stopped = false;
    // The loop has no way out but the exception, so if the cancellation never became visible to
    // this thread, join() below would wait for ever. It does not matter whether cancel() runs
    // before or after the first check.
    std::thread worker([&] {
        try {
            for (;;)
                token.checkCancellation(u"Transcription"_s);
        } catch (const GraniteOperationError &) {
            stopped = true;
        }
    });
    token.cancel();
    worker.join();
    EXPECT_TRUE(stopped);
}

TEST(GraniteOperationProgressTest, FractionIsClampedOnConstruction)
{
    // Fractions are held to the range 0 to 1. NaN has no place in any order, so clamping by
    // comparison alone does not settle it; it must become 0, while infinity becomes 1.
    const struct
    {
        double given;
        double held;
    } cases[] = { { -0.25, 0 }, { 1.7, 1 }, { std::numeric_limits<double>::quiet_NaN(), 0 }, { 0.4, 0.4 },
        { std::numeric_limits<double>::infinity(), 1 } };
    for (const auto &entry : cases)
        EXPECT_EQ(GraniteOperationProgress(GraniteOperationPhase::transcribing, entry.given, u"x"_s).fractionCompleted,
            entry.held)
            << entry.given;
}

TEST(GraniteOperationProgressTest, JsonFormKeepsChunkKeysOptionalAndDecodesStrictly)
{
    // The limit applies in the constructor only: a fraction of 2 read from JSON is kept as it
    // stands.
    const std::optional<GraniteOperationProgress> decoded
        = GraniteOperationProgress::fromJson(json(R"({"phase":"transcribing","fractionCompleted":2,"message":"x"})"));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->fractionCompleted, 2);
    EXPECT_EQ(decoded->chunkIndex, std::nullopt);
    EXPECT_EQ(decoded->chunkCount, std::nullopt);

    const QJsonObject bare = GraniteOperationProgress(GraniteOperationPhase::loadingAudio, 0.5, u"m"_s).toJson();
    EXPECT_EQ(bare, json(R"({"phase":"loading_audio","fractionCompleted":0.5,"message":"m"})"));

    const GraniteOperationProgress chunked(GraniteOperationPhase::extractingFeatures, 0.25, u"c"_s, 1, 4);
    EXPECT_EQ(GraniteOperationProgress::fromJson(chunked.toJson()), chunked);
    // An explicit null counts as an absent chunk index, and an empty message is accepted.
    EXPECT_EQ(GraniteOperationProgress::fromJson(
                  json(R"({"phase":"complete","fractionCompleted":1,"message":"","chunkIndex":null})"))
                  ->chunkIndex,
        std::nullopt);

    // The rows cover an unknown phase, a missing phase, a fraction given as text, a missing
    // message, a chunk count given as text and a fractional index. The optional keys may be
    // absent, but when present they must be whole numbers.
    for (const char *bad :
        { R"({"phase":"done","fractionCompleted":1,"message":"x"})", R"({"fractionCompleted":1,"message":"x"})",
            R"({"phase":"complete","fractionCompleted":"1","message":"x"})",
            R"({"phase":"complete","fractionCompleted":1})",
            R"({"phase":"complete","fractionCompleted":1,"message":"x","chunkCount":"2"})",
            R"({"phase":"complete","fractionCompleted":1,"message":"x","chunkIndex":1.5})" })
        EXPECT_FALSE(GraniteOperationProgress::fromJson(json(bad))) << bad;
}

TEST(GraniteOperationProgressTest, PhasesRoundTripTheirRawValues)
{
    for (const GraniteOperationPhase phase :
        { GraniteOperationPhase::loadingAudio, GraniteOperationPhase::extractingFeatures,
            GraniteOperationPhase::transcribing, GraniteOperationPhase::formatting, GraniteOperationPhase::complete })
        EXPECT_EQ(graniteOperationPhaseFromRawValue(rawValue(phase)), phase);
    // Raw texts use underscores and are matched by case, so "Complete" is no phase.
    EXPECT_EQ(rawValue(GraniteOperationPhase::extractingFeatures), u"extracting_features"_s);
    EXPECT_EQ(graniteOperationPhaseFromRawValue(u"Complete"_s), std::nullopt);
}

} // namespace
} // namespace velmora
