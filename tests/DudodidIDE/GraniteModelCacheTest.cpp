#include "DudodidIDE/GraniteModelCache.h"
#include "DudodidIDE/GraniteModelStorage.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtEndian>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace velmora {
namespace {

using Kind = GraniteManagedModelKind;
using State = GraniteModelCacheState;

class GraniteModelCacheTest : public testing::Test
{
protected:
    QString folder(const QString &name)
    {
        const QString path = root.filePath(name);
        QDir().mkpath(path);
        return path;
    }
    static void write(const QString &path, const QByteArray &bytes)
    {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    static QByteArray json(const QJsonObject &object) { return QJsonDocument(object).toJson(); }
    // A weights file whose header names `tensors` (no data needed: only the header is read).
    static QByteArray safetensors(const QStringList &tensors)
    {
        QJsonObject header;
        for (const QString &name : tensors)
            header.insert(name, QJsonObject { { u"dtype"_s, u"F16"_s }, { u"shape"_s, QJsonArray {} } });
        return withHeader(QJsonDocument(header).toJson(QJsonDocument::Compact));
    }
    static QByteArray withHeader(const QByteArray &header, qint64 declared = -1)
    {
        QByteArray bytes(8, '\0');
        qToLittleEndian<quint64>(quint64(declared < 0 ? header.size() : declared), bytes.data());
        return bytes + header;
    }
    QString speechFolder(const QString &name)
    {
        const QString path = folder(name);
        write(
            path + u"/model.safetensors"_s, safetensors({ u"encoder.input_linear.weight"_s, u"encoder.out.weight"_s }));
        write(path + u"/config.json"_s, json({ { u"model_type"_s, u"granite_speech5_ctc"_s } }));
        write(path + u"/tokenizer.json"_s, "{}");
        return path;
    }
    static QJsonObject coreMLConfiguration()
    {
        return { { u"model_type"_s, u"granite_speech5_coreml_ctc"_s }, { u"backend"_s, u"coreml"_s },
            { u"model_package"_s, u"Granite.mlpackage"_s }, { u"source_model"_s, u"owner/model"_s },
            { u"source_revision"_s, u"main"_s }, { u"minimum_deployment_target"_s, u"macOS15"_s },
            { u"feature_frames"_s, 3000 }, { u"audio_seconds"_s, 30.0 }, { u"output_frames"_s, 375 },
            { u"weight_precision"_s, u"int8"_s },
            { u"quantization"_s,
                QJsonObject { { u"method"_s, u"linear"_s }, { u"bits"_s, 8 }, { u"granularity"_s, u"per_channel"_s },
                    { u"group_size"_s, 0 } } },
            { u"recommended_compute_units"_s, u"all"_s }, { u"recommended_chunk_duration_seconds"_s, 30.0 },
            { u"recommended_chunk_context_seconds"_s, 2.0 }, { u"weight_sha256"_s, QString(64, u'a') } };
    }
    QString coreMLFolder(const QString &name, const QJsonObject &configuration, qint64 blob)
    {
        const QString path = folder(name);
        write(path + u"/coreml_config.json"_s, json(configuration));
        write(path + u"/config.json"_s, "{}");
        write(path + u"/tokenizer.json"_s, "{}");
        const QString package = path + u"/Granite.mlpackage"_s;
        write(package + u"/Manifest.json"_s, "{}");
        write(package + u"/Data/com.apple.CoreML/model.mlmodel"_s, "m");
        write(package + u"/Data/com.apple.CoreML/weights/weight.bin"_s, {});
        QFile weights(package + u"/Data/com.apple.CoreML/weights/weight.bin"_s);
        EXPECT_TRUE(weights.resize(blob)); // sparse: nothing is written
        return path;
    }

    QTemporaryDir dir;
    QDir root { dir.path() };
};

TEST_F(GraniteModelCacheTest, ASpeechFolderIsDownloadedOnlyForItsKindAndOnlyWhenWhole)
{
    const QString speech = speechFolder(u"speech"_s);
    EXPECT_EQ(GraniteModelCache::detectedKind(speech), Kind::speech);
    EXPECT_EQ(GraniteModelCache::state(speech, Kind::speech), State::downloaded);
    EXPECT_EQ(GraniteModelCache::state(speech, Kind::punctuation), State::partial);
    EXPECT_EQ(GraniteModelCache::state(speech, std::nullopt), State::downloaded);
    QFile::remove(speech + u"/tokenizer.json"_s);
    for (const Kind kind : { Kind::speech, Kind::punctuation, Kind::coreMLSpeech })
        EXPECT_EQ(GraniteModelCache::state(speech, kind), State::partial);
    EXPECT_EQ(GraniteModelCache::cacheValidationDetails(speech, Kind::speech), u"missing_files=tokenizer.json"_s);
    EXPECT_EQ(GraniteModelCache::state(folder(u"empty"_s), std::nullopt), State::partial);
    EXPECT_EQ(GraniteModelCache::state(root.filePath(u"nothing"_s), std::nullopt), State::absent);

    // The punctuation configuration is asked first; the header must name that kind's tensors.
    const QString both = speechFolder(u"both"_s);
    write(both + u"/mlx_config.json"_s,
        json({ { u"architecture"_s, u"bert-punctuation-capitalization-segmentation"_s } }));
    EXPECT_EQ(GraniteModelCache::detectedKind(both), std::nullopt);
    EXPECT_EQ(GraniteModelCache::cacheValidationDetails(both, Kind::punctuation),
        u"invalid_safetensors=missing_required_tensors; tensors=embeddings.word.weight,decoder.post.1.weight"_s);
    write(both + u"/model.safetensors"_s, safetensors({ u"embeddings.word.weight"_s, u"decoder.post.1.weight"_s }));
    EXPECT_EQ(GraniteModelCache::detectedKind(both), Kind::punctuation);
    EXPECT_EQ(GraniteModelCache::cacheValidationDetails(both, Kind::punctuation),
        u"required files exist but configuration architecture or model kind is invalid"_s);
}

TEST_F(GraniteModelCacheTest, TheWeightsHeaderIsCheckedWithoutReadingTheWeights)
{
    const QByteArray header = QJsonDocument(QJsonObject { { u"encoder.out.weight"_s, QJsonObject {} } }).toJson();
    const struct
    {
        QByteArray bytes;
        QString expected;
    } rows[] = {
        { "12345", u"invalid_safetensors=missing 8-byte header length"_s },
        { withHeader({}, 0), u"invalid_safetensors=header_length_0; file_bytes=8"_s },
        { withHeader("{}", 67108865), u"invalid_safetensors=header_length_67108865; file_bytes=10"_s },
        { withHeader("{}", 3), u"invalid_safetensors=header_length_3; file_bytes=10"_s },
        { withHeader("[1, 2]"), u"invalid_safetensors=header is truncated or is not a JSON object"_s },
        { withHeader(header), u"invalid_safetensors=missing_required_tensors; tensors=encoder.input_linear.weight"_s },
    };
    for (const auto &row : rows) {
        const QString path = root.filePath(u"model.safetensors"_s);
        write(path, row.bytes);
        EXPECT_EQ(GraniteModelCache::safetensorsValidationDetails(path, Kind::speech), row.expected);
    }
    const std::optional<QString> unparsable = (write(root.filePath(u"bad.safetensors"_s), withHeader("{\"a\":")),
        GraniteModelCache::safetensorsValidationDetails(root.filePath(u"bad.safetensors"_s), Kind::speech));
    ASSERT_TRUE(unparsable);
    EXPECT_TRUE(unparsable->startsWith(u"invalid_safetensors=unreadable; error="_s)) << unparsable->toStdString();
    EXPECT_TRUE(GraniteModelCache::safetensorsValidationDetails(root.filePath(u"none"_s), Kind::speech)
                    ->startsWith(u"invalid_safetensors=unreadable; error="_s));
}

TEST_F(GraniteModelCacheTest, ACoreMLFolderNeedsItsValuesAPackageInsideItAndAWeightBlobOver100MiB)
{
    const QString valid = coreMLFolder(u"valid"_s, coreMLConfiguration(), 104857601);
    EXPECT_EQ(GraniteModelCache::cacheValidationDetails(valid, Kind::coreMLSpeech),
        u"required files and configuration are valid"_s);
    EXPECT_EQ(GraniteModelCache::detectedKind(valid), Kind::coreMLSpeech);
    EXPECT_EQ(GraniteModelCache::cacheValidationDetails(
                  coreMLFolder(u"small"_s, coreMLConfiguration(), 104857600), Kind::coreMLSpeech),
        u"invalid_coreml=weight_blob_too_small; bytes=104857600"_s);

    const auto with = [&](const QString &key, const QJsonValue &value) {
        QJsonObject configuration = coreMLConfiguration();
        configuration.insert(key, value);
        return configuration;
    };
    const QString values = u"invalid_coreml=configuration_values; model_type=granite_speech5_coreml_ctc; "
                           "backend=coreml; feature_frames=3000; output_frames=375; weight_sha256_length=%1"_s;
    const QString package = u"invalid_coreml=model_package is absent, unsafe, or not an mlpackage"_s;
    const struct
    {
        QJsonObject configuration;
        QString expected;
    } rows[] = {
        { with(u"weight_sha256"_s, QString(63, u'a')), values.arg(63) },
        { with(u"weight_sha256"_s, QString(QString(63, u'a') + u"g"_s)), values.arg(64) },
        { with(u"weight_sha256"_s, QString(64, u'\uFF21')), u"required files and configuration are valid"_s },
        { with(u"model_package"_s, u"../valid/Granite.mlpackage"_s), package },
        { with(u"model_package"_s, u"/Granite.mlpackage"_s), package },
        { with(u"model_package"_s, u"Manifest.json"_s), package },
        { with(u"model_package"_s, u"Granite.mlpackage/Manifest.json"_s), package },
    };
    int index = 0;
    for (const auto &row : rows)
        EXPECT_EQ(GraniteModelCache::cacheValidationDetails(
                      coreMLFolder(u"case%1"_s.arg(index++), row.configuration, 104857601), Kind::coreMLSpeech),
            row.expected);
    QJsonObject incomplete = coreMLConfiguration();
    incomplete.remove(u"recommended_compute_units"_s);
    EXPECT_TRUE(
        GraniteModelCache::cacheValidationDetails(coreMLFolder(u"missing"_s, incomplete, 104857601), Kind::coreMLSpeech)
            .startsWith(u"invalid_coreml=configuration_decode_failed; error="_s));
}

TEST_F(GraniteModelCacheTest, RepositoryFoldersLieUnderTheHubsModelsFolder)
{
    const GraniteModelStorage storage(u"/h"_s);
    EXPECT_EQ(GraniteModelCache::directory(u"a/B"_s, storage), u"/h/models/a/B"_s);
    try {
        GraniteModelCache::directory(u"a/b/c"_s, storage);
        ADD_FAILURE();
    } catch (const GraniteModelManagementError &error) {
        EXPECT_EQ(error.diagnosticCode(), u"GMLX-MODEL-001"_s);
    }
    EXPECT_EQ(GraniteModelCache::state(u"a/b/c"_s, std::nullopt, storage), State::absent);
    const GraniteModelStorage here(dir.path());
    speechFolder(u"models/owner/speech"_s);
    EXPECT_TRUE(GraniteModelCache::isDownloaded(u"owner/speech"_s, Kind::speech, here));
    EXPECT_FALSE(GraniteModelCache::isDownloaded(u"owner/speech"_s, Kind::punctuation, here));
    EXPECT_EQ(GraniteModelCache::inferredKind(u"x/Punctuation-q8"_s), Kind::punctuation);
    EXPECT_EQ(GraniteModelCache::inferredKind(u"x/granite-CoreML-q8"_s), Kind::coreMLSpeech);
    EXPECT_EQ(GraniteModelCache::inferredKind(u"x/granite"_s), Kind::speech);
    EXPECT_EQ(graniteModelCacheStateFromRawValue(u"partial"_s), State::partial);
    EXPECT_FALSE(graniteModelCacheStateFromRawValue(u"Partial"_s));
}

} // namespace
} // namespace velmora
