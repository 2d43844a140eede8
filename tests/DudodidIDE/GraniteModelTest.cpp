#include "DudodidIDE/GraniteModel.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace velmora {
namespace {

QJsonValue json(const char *text)
{
    return QJsonDocument::fromJson(text).object();
}

GraniteModelConfiguration decode(const char *text)
{
    return GraniteModelConfiguration::fromJson(json(text));
}

TEST(GraniteModelConfigurationTest, MissingMembersTakeTheirDefaults)
{
    const GraniteModelConfiguration defaults;
    EXPECT_EQ(decode("{}"), defaults);
    EXPECT_EQ(defaults.modelType, u"granite_speech5_ctc"_s);
    EXPECT_EQ(defaults.vocabSize, 16384);
    EXPECT_EQ(defaults.hiddenSize, 1024);
    EXPECT_EQ(defaults.numHiddenLayers, 16);
    EXPECT_EQ(defaults.intermediateSize, 4096);
    EXPECT_EQ(defaults.numAttentionHeads, 8);
    EXPECT_EQ(defaults.headDimension, 128);
    EXPECT_EQ(defaults.contextSize, 128);
    EXPECT_EQ(defaults.convExpansionFactor, 2);
    EXPECT_EQ(defaults.convKernelSize, 7);
    EXPECT_EQ(defaults.subsampleLayers, (QList<int> { 0, 1 }));
    EXPECT_EQ(defaults.maxPositionEmbeddings, 512);
    EXPECT_EQ(defaults.quantization, std::nullopt);

    const GraniteModelConfiguration partial = decode(
        R"({"vocab_size":null,"sample_rate":8000,"encoder_config":{"hidden_size":512,"subsample_layers":[]}})");
    EXPECT_EQ(partial.vocabSize, 16384);
    EXPECT_EQ(partial.sampleRate, 16000);
    EXPECT_EQ(partial.outputFrameRate, 12.5);
    EXPECT_EQ(partial.hiddenSize, 512);
    EXPECT_EQ(partial.numHiddenLayers, 16);
    EXPECT_TRUE(partial.subsampleLayers.isEmpty());
}

TEST(GraniteModelConfigurationTest, QuantizationBlockAndItsOverrides)
{
    const GraniteModelConfiguration plain = decode(R"({"quantization":{"group_size":64,"bits":8,"mode":"affine"}})");
    ASSERT_TRUE(plain.quantization);
    EXPECT_TRUE(plain.quantization->groupSizes.isEmpty());
    EXPECT_EQ(plain.quantization->groupSizeFor(u"encoder.out_mid"_s), 64);
    const GraniteModelConfiguration overridden
        = decode(R"({"quantization":{"group_size":64,"bits":8,"mode":"mxfp4","group_sizes":{"encoder.out_mid":32}}})");
    EXPECT_EQ(overridden.quantization->mode, GraniteQuantizationMode::mxfp4);
    EXPECT_EQ(overridden.quantization->groupSizeFor(u"encoder.out_mid"_s), 32);
    EXPECT_EQ(overridden.quantization->groupSizeFor(u"encoder.out"_s), 64);
}

TEST(GraniteModelConfigurationTest, WrongTypesAndIncompleteBlocksFail)
{
    for (const char *bad :
        { R"({"quantization":{"group_size":64,"mode":"affine"}})",
            R"({"quantization":{"group_size":64,"bits":8,"mode":"fp4"}})",
            R"({"quantization":{"group_size":64,"bits":8,"mode":"affine","group_sizes":{"a":"32"}}})",
            R"({"vocab_size":"16384"})", R"({"vocab_size":16384.5})", R"({"model_type":3})", R"({"encoder_config":[]})",
            R"({"encoder_config":{"head_dim":true}})", R"({"encoder_config":{"subsample_layers":[0,"1"]}})" })
        EXPECT_THROW(decode(bad), Error) << bad;
    EXPECT_THROW(GraniteModelConfiguration::fromJson(QJsonValue(QJsonArray {})), Error);
}

TEST(GraniteRecordsTest, TranscriptionJsonLeavesOutAbsentFormattedText)
{
    const GraniteTranscription transcription = GraniteTranscription::make(u"hello world"_s, std::nullopt, std::nullopt,
        { GraniteTokenTiming { 7, u" hello"_s, 0, 0.4 } }, { GraniteWord { u"hello"_s, 0, 0.4 } }, 1.5, u"/m"_s);
    EXPECT_EQ(transcription.rawText, u"hello world"_s);
    const QJsonObject object = transcription.toJson();
    EXPECT_FALSE(object.contains(u"formattedText"_s));
    EXPECT_EQ(
        object.keys(), (QStringList { u"duration"_s, u"model"_s, u"rawText"_s, u"text"_s, u"tokens"_s, u"words"_s }));
    EXPECT_EQ(GraniteTranscription::fromJson(object), transcription);

    GraniteTranscription formatted = transcription;
    formatted.formattedText = u"Hello world."_s;
    EXPECT_EQ(GraniteTranscription::fromJson(formatted.toJson()), formatted);

    for (const char *key : { "text", "rawText", "tokens", "words", "duration", "model" }) {
        QJsonObject missing = object;
        missing.remove(QString::fromLatin1(key));
        EXPECT_FALSE(GraniteTranscription::fromJson(missing)) << key;
    }
    QJsonObject badWord = object;
    badWord.insert(u"words"_s, QJsonArray { QJsonObject { { u"text"_s, u"x"_s }, { u"start"_s, 0 } } });
    EXPECT_FALSE(GraniteTranscription::fromJson(badWord));
}

TEST(GraniteRecordsTest, ActivationStageAndPrecisionForms)
{
    const GraniteActivationStage stage { u"frontend"_s, { 1, 50, 320 }, u"float16"_s, 32000, -1.5f, 2.25f };
    EXPECT_EQ(GraniteActivationStage::fromJson(stage.toJson()), stage);
    QJsonObject noShape = stage.toJson();
    noShape.remove(u"shape"_s);
    EXPECT_FALSE(GraniteActivationStage::fromJson(noShape));

    EXPECT_EQ(rawValue(GraniteActivationPrecision::fp8Emulated), u"fp8-emulated"_s);
    EXPECT_EQ(graniteActivationPrecisionFromRawValue(u"fp8_emulated"_s), std::nullopt);
    for (const GraniteActivationPrecision precision : allGraniteActivationPrecisions())
        EXPECT_EQ(graniteActivationPrecisionFromRawValue(rawValue(precision)), precision);
    EXPECT_EQ(allGraniteActivationPrecisions().size(), 4);
}

TEST(GraniteRecordsTest, RecognizerErrorsEndInOneFullStop)
{
    EXPECT_EQ(GraniteRecognizerError::invalidModel(u"/models/p"_s).errorDescription(),
        u"[GMLX-RUNTIME-002] The model directory is incomplete, corrupt, or incompatible. Re-download the model or select another checkpoint. Technical details: model_directory=/models/p."_s);
    const QString prefix
        = u"[GMLX-RUNTIME-001] The model or requested runtime configuration is not supported. Technical details: "_s;
    EXPECT_EQ(GraniteRecognizerError::unsupportedConfiguration(u"Bad shapes."_s).errorDescription(),
        prefix + u"Bad shapes."_s);
    EXPECT_EQ(GraniteRecognizerError::unsupportedConfiguration(u"Bad shapes"_s).errorDescription(),
        prefix + u"Bad shapes."_s);
    EXPECT_EQ(GraniteRecognizerError::unsupportedConfiguration(u"x"_s).technicalDetails(), u"x"_s);
}

} // namespace
} // namespace velmora
