#include "DudodidIDE/GraniteModelCache.h"
#include "DudodidIDE/GraniteCancellationToken.h"
#include "DudodidIDE/GraniteCoreMLCompiledCache.h"
#include "DudodidIDE/GraniteCoreMLModelConfiguration.h"
#include "DudodidIDE/GraniteCoreMLModelLoader.h"
#include "DudodidIDE/GraniteModelRemoval.h"
#include "DudodidIDE/GraniteModelStorage.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtEndian>

#include "support/LargestAllocation.h"
#include "support/RequiredPeers.h"
#include "support/SmallDisk.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace velmora {
namespace {

using Kind = GraniteManagedModelKind;
using State = GraniteModelCacheState;

// googletest makes a new fixture object for each test, so folders with the same name in different
// tests do not meet.
class GraniteModelCacheTest : public testing::Test
{
protected:
    // Creates the folder with its parents, so names such as "models/b/x" work, and returns the
    // absolute path.
    QString folder(const QString &name)
    {
        const QString path = root.filePath(name);
        QDir().mkpath(path);
        return path;
    }
    // Opening with WriteOnly truncates, so a second write to the same path replaces the file;
    // several tests rely on this to damage or repair a model. A failed ASSERT leaves just this
    // helper, not the calling test.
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
    // Builds the start of a safetensors file: eight little-endian bytes with the header length,
    // then the header. A `declared` of zero or more is written in place of the real size, which
    // lets a test claim a length the file does not have.
    static QByteArray withHeader(const QByteArray &header, qint64 declared = -1)
    {
        QByteArray bytes(8, '\0');
        qToLittleEndian<quint64>(quint64(declared < 0 ? header.size() : declared), bytes.data());
        return bytes + header;
    }
    // The smallest folder accepted as a whole speech model: weights whose header names both speech
    // tensors, a configuration with the speech model type, and a tokenizer file. The tokenizer's
    // content is an empty object, so tests that use this folder depend on the file being there and
    // not on what it says.
    QString speechFolder(const QString &name)
    {
        const QString path = folder(name);
        write(
            path + u"/model.safetensors"_s, safetensors({ u"encoder.input_linear.weight"_s, u"encoder.out.weight"_s }));
        write(path + u"/config.json"_s, json({ { u"model_type"_s, u"granite_speech5_ctc"_s } }));
        write(path + u"/tokenizer.json"_s, "{}");
        return path;
    }
    // A configuration that passes validation, with snake_case keys. Tests copy it and change or
    // remove one key, so a refusal can be traced to that key; a value that stopped being valid
    // here would break the refusal tables as well.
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
    // Lays out a model folder with its package inside. `blob` is the apparent size of weight.bin
    // in bytes, which is what the size check sees.
    QString coreMLFolder(const QString &name, const QJsonObject &configuration, qint64 blob)
    {
        const QString path = folder(name);
        write(path + u"/coreml_config.json"_s, json(configuration));
        write(path + u"/config.json"_s, "{}");
        write(path + u"/tokenizer.json"_s, "{}");
        const QString package = path + u"/Granite.mlpackage"_s;
        write(package + u"/Manifest.json"_s, "{}");
        write(package + u"/Data/com.apple.CoreML/model.mlmodel"_s, "m");
        // Creates the file and its parent folders, which the resize below does not do.
        write(package + u"/Data/com.apple.CoreML/weights/weight.bin"_s, {});
        QFile weights(package + u"/Data/com.apple.CoreML/weights/weight.bin"_s);
        // EXPECT and not ASSERT, because ASSERT returns without a value and cannot be used in a
        // function that returns one.
        EXPECT_TRUE(weights.resize(blob)); // sparse: nothing is written
        return path;
    }

    // Must stay declared before `root`, whose initializer reads its path. Its destructor deletes
    // the whole tree at the end of the test.
    QTemporaryDir dir;
    QDir root { dir.path() };
};

TEST_F(GraniteModelCacheTest, ASpeechFolderIsDownloadedOnlyForItsKindAndOnlyWhenWhole)
{
    const QString speech = speechFolder(u"speech"_s);
    EXPECT_EQ(GraniteModelCache::detectedKind(speech), Kind::speech);
    EXPECT_EQ(GraniteModelCache::state(speech, Kind::speech), State::downloaded);
    // A folder that is whole for one kind counts as partial when asked about another, while an
    // empty kind accepts whichever kind is found.
    EXPECT_EQ(GraniteModelCache::state(speech, Kind::punctuation), State::partial);
    EXPECT_EQ(GraniteModelCache::state(speech, std::nullopt), State::downloaded);
    QFile::remove(speech + u"/tokenizer.json"_s);
    // Without the tokenizer the folder is whole for no kind, but it still exists, so it is partial
    // and not absent. The same holds for the empty folder below; absent is kept for a path that is
    // not there.
    for (const Kind kind : { Kind::speech, Kind::punctuation, Kind::coreMLSpeech })
        EXPECT_EQ(GraniteModelCache::state(speech, kind), State::partial);
    EXPECT_EQ(GraniteModelCache::cacheValidationDetails(speech, Kind::speech), u"missing_files=tokenizer.json"_s);
    EXPECT_EQ(GraniteModelCache::state(folder(u"empty"_s), std::nullopt), State::partial);

    // A configuration far larger than any real one is never read into memory, and the folder
    // holds no model.
    VELMORA_REQUIRE_ALLOCATION_HOOKS();
    const QString huge = speechFolder(u"huge"_s);
    QFile config(huge + u"/config.json"_s);
    ASSERT_TRUE(config.open(QIODevice::Append));
    // Growing the file keeps the valid JSON at its start and adds zeros after it, so the refusal
    // must come from the size or the tail and not from a missing model type.
    ASSERT_TRUE(config.resize(64 * 1024 * 1024)); // sparse: nothing is written
    config.close();
    // Starts with a value so that the empty result below must come from the call.
    std::optional<Kind> kind = Kind::speech;
    const std::optional<qint64> largest
        = test::largestAllocationDuring([&] { kind = GraniteModelCache::detectedKind(huge); });
    EXPECT_EQ(kind, std::nullopt);
    ASSERT_TRUE(largest);
    // The limit is 1 MiB against a 64 MiB file, so reading the whole configuration into one buffer
    // would exceed it.
    EXPECT_LT(*largest, 1024 * 1024);
    EXPECT_EQ(GraniteModelCache::state(root.filePath(u"nothing"_s), std::nullopt), State::absent);

    // The punctuation configuration is asked first; the header must name that kind's tensors.
    const QString both = speechFolder(u"both"_s);
    write(both + u"/mlx_config.json"_s,
        json({ { u"architecture"_s, u"bert-punctuation-capitalization-segmentation"_s } }));
    // The speech configuration and speech tensors are still there, yet nothing is detected: once
    // the punctuation configuration matches, a failed tensor check does not fall back to the
    // speech kind.
    EXPECT_EQ(GraniteModelCache::detectedKind(both), std::nullopt);
    EXPECT_EQ(GraniteModelCache::cacheValidationDetails(both, Kind::punctuation),
        u"invalid_safetensors=missing_required_tensors; tensors=embeddings.word.weight,decoder.post.1.weight"_s);
    write(both + u"/model.safetensors"_s, safetensors({ u"embeddings.word.weight"_s, u"decoder.post.1.weight"_s }));
    EXPECT_EQ(GraniteModelCache::detectedKind(both), Kind::punctuation);
    // Detection and the detailed check are separate: the folder is now detected as punctuation,
    // while the details still report its configuration as invalid.
    EXPECT_EQ(GraniteModelCache::cacheValidationDetails(both, Kind::punctuation),
        u"required files exist but configuration architecture or model kind is invalid"_s);
}

TEST_F(GraniteModelCacheTest, TheWeightsHeaderIsCheckedWithoutReadingTheWeights)
{
    const QByteArray header = QJsonDocument(QJsonObject { { u"encoder.out.weight"_s, QJsonObject {} } }).toJson();
    // Each row breaks the header in one way. Five bytes cannot hold the length; a length of 0 is
    // refused; 67108865 is 64 MiB plus one; a length of 3 runs past the two bytes that follow. An
    // array is valid JSON but not an object, and the last row names one of the two speech tensors,
    // so just the other is listed as missing.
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
    // The comma operator runs the write first and then yields the result of the check. The length
    // prefix is right here, so it is the cut-off JSON that fails.
    const std::optional<QString> unparsable = (write(root.filePath(u"bad.safetensors"_s), withHeader("{\"a\":")),
        GraniteModelCache::safetensorsValidationDetails(root.filePath(u"bad.safetensors"_s), Kind::speech));
    ASSERT_TRUE(unparsable);
    // The text after "error=" comes from the underlying failure, so the test fixes just the
    // prefix. A file that does not exist gives the same prefix.
    EXPECT_TRUE(unparsable->startsWith(u"invalid_safetensors=unreadable; error="_s)) << unparsable->toStdString();
    EXPECT_TRUE(GraniteModelCache::safetensorsValidationDetails(root.filePath(u"none"_s), Kind::speech)
                    ->startsWith(u"invalid_safetensors=unreadable; error="_s));
}

TEST_F(GraniteModelCacheTest, ACoreMLFolderNeedsItsValuesAPackageInsideItAndAWeightBlobOver100MiB)
{
    // 104857601 is 100 * 1024 * 1024 + 1, the smallest size accepted. Exactly 100 MiB is refused
    // below, so the comparison is strict.
    const QString valid = coreMLFolder(u"valid"_s, coreMLConfiguration(), 104857601);
    EXPECT_EQ(GraniteModelCache::cacheValidationDetails(valid, Kind::coreMLSpeech),
        u"required files and configuration are valid"_s);
    EXPECT_EQ(GraniteModelCache::detectedKind(valid), Kind::coreMLSpeech);
    EXPECT_EQ(GraniteModelCache::cacheValidationDetails(
                  coreMLFolder(u"small"_s, coreMLConfiguration(), 104857600), Kind::coreMLSpeech),
        u"invalid_coreml=weight_blob_too_small; bytes=104857600"_s);

    // Works on a fresh copy each time, so the rows do not affect one another.
    const auto with = [&](const QString &key, const QJsonValue &value) {
        QJsonObject configuration = coreMLConfiguration();
        configuration.insert(key, value);
        return configuration;
    };
    // The message repeats the values that were checked, but of the hash it gives the length alone.
    // A hash with a "g" in it is therefore refused with a length of 64, which looks right in the
    // text.
    const QString values = u"invalid_coreml=configuration_values; model_type=granite_speech5_coreml_ctc; "
                           "backend=coreml; feature_frames=3000; output_frames=375; weight_sha256_length=%1"_s;
    const QString package = u"invalid_coreml=model_package is absent, unsafe, or not an mlpackage"_s;
    // U+FF21 is the full-width letter A, and it is accepted as a hexadecimal digit. Among the
    // package rows, "../valid/Granite.mlpackage" names a package that exists, so it is refused for
    // lying outside the model folder; "Granite.mlpackage/Manifest.json" lies inside but is a file,
    // not a package.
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
    // Each row gets a folder of its own, so files left by an earlier row cannot satisfy a later
    // one.
    for (const auto &row : rows)
        EXPECT_EQ(GraniteModelCache::cacheValidationDetails(
                      coreMLFolder(u"case%1"_s.arg(index++), row.configuration, 104857601), Kind::coreMLSpeech),
            row.expected);
    // A missing key fails while the configuration is decoded, before its values are compared, and
    // so gives a different message from the rows above.
    QJsonObject incomplete = coreMLConfiguration();
    incomplete.remove(u"recommended_compute_units"_s);
    EXPECT_TRUE(
        GraniteModelCache::cacheValidationDetails(coreMLFolder(u"missing"_s, incomplete, 104857601), Kind::coreMLSpeech)
            .startsWith(u"invalid_coreml=configuration_decode_failed; error="_s));
}

TEST_F(GraniteModelCacheTest, TheCoreMLLoaderTakesOnlyAWholeCoreMLFolder)
{
    const QString valid = coreMLFolder(u"valid"_s, coreMLConfiguration(), 104857601);
    // The trailing "/." must be gone from the artifact's paths. The tokenizer path is the model
    // folder itself, not the tokenizer file.
    const GraniteCoreMLModelArtifact artifact = GraniteCoreMLModelLoader::load(valid + u"/."_s);
    EXPECT_EQ(artifact.directory, valid);
    EXPECT_EQ(artifact.tokenizerURL, valid);
    EXPECT_EQ(artifact.modelURL, valid + u"/Granite.mlpackage"_s);
    EXPECT_EQ(artifact.configuration.featureFrames, 3000);
    EXPECT_EQ(artifact.configuration.quantization.bits, 8);

    // The field names serve as keys too.
    QJsonObject camel;
    const QJsonObject snake = coreMLConfiguration();
    // Joins the pieces of each key and capitalises all but the first: "feature_frames" becomes
    // "featureFrames". The nested quantization object has one key of two words, "group_size",
    // which is renamed by hand.
    for (auto entry = snake.begin(); entry != snake.end(); ++entry) {
        QString key;
        for (const QString &piece : entry.key().split(u'_'))
            key += key.isEmpty() ? piece : piece.left(1).toUpper() + piece.mid(1);
        QJsonValue value = entry.value();
        if (value.isObject()) {
            QJsonObject quantization = value.toObject();
            quantization.insert(u"groupSize"_s, quantization.take(u"group_size"_s));
            value = quantization;
        }
        camel.insert(key, value);
    }
    // Comparing whole configurations shows that both spellings fill the same fields with the same
    // values.
    EXPECT_EQ(GraniteCoreMLModelLoader::load(coreMLFolder(u"camel"_s, camel, 104857601)).configuration,
        artifact.configuration);

    // An undefined value removes the key, so one helper covers missing and wrong values.
    const auto with = [&](const QString &key, const QJsonValue &value) {
        QJsonObject configuration = coreMLConfiguration();
        if (value.isUndefined())
            configuration.remove(key);
        else
            configuration.insert(key, value);
        return configuration;
    };
    const QString decode = u"configuration=coreml_config.json; underlying="_s;
    const QString package = u"invalid_coreml=model_package is absent, unsafe, or not an mlpackage"_s;
    // A missing hash and a number given as a string both fail to decode: "3000" is not turned into
    // 3000. A wrong model type or backend decodes and is then refused by value. The last row has a
    // good configuration and a blob one byte too small.
    const struct
    {
        QJsonObject configuration;
        qint64 blob;
        QString details; // the start of the technical details after "model=<folder>; "
    } rows[] = {
        { with(u"weight_sha256"_s, QJsonValue::Undefined), 104857601, decode },
        { with(u"feature_frames"_s, u"3000"_s), 104857601, decode },
        { with(u"model_type"_s, u"granite_speech5_ctc"_s), 104857601, u"invalid_coreml=configuration_values"_s },
        { with(u"backend"_s, u"mlx"_s), 104857601, u"invalid_coreml=configuration_values"_s },
        { with(u"model_package"_s, u"../x.mlpackage"_s), 104857601, package },
        { with(u"model_package"_s, u"/abs.mlpackage"_s), 104857601, package },
        { with(u"model_package"_s, u"model.mlmodelc"_s), 104857601, package },
        { coreMLConfiguration(), 104857600, u"invalid_coreml=weight_blob_too_small; bytes=104857600"_s },
    };
    int index = 0;
    for (const auto &row : rows) {
        const QString path = coreMLFolder(u"refused%1"_s.arg(index++), row.configuration, row.blob);
        try {
            GraniteCoreMLModelLoader::load(path);
            // Reached if load() returns, so a refusal that stops happening fails the test and
            // names the folder.
            ADD_FAILURE() << path.toStdString();
        } catch (const GraniteCoreMLRecognizerError &error) {
            EXPECT_EQ(error.kind(), GraniteCoreMLRecognizerError::Kind::invalidModel);
            const QString details = error.technicalDetails().value_or(QString());
            // The details start with the model's path and go on with the same texts the cache
            // check gives, so a change to those texts shows up here too.
            EXPECT_TRUE(details.startsWith(u"model="_s + path + u"; "_s + row.details)) << details.toStdString();
        }
    }
    EXPECT_THROW(GraniteCoreMLModelLoader::load(folder(u"empty"_s)), GraniteCoreMLRecognizerError);

    // An existing folder is a local source, never downloaded; a cancelled token stops any source.
    const GraniteModelStorage storage(dir.path(), std::nullopt);
    EXPECT_EQ(GraniteCoreMLModelLoader::load(valid, storage, std::nullopt, {}, nullptr).modelURL, artifact.modelURL);
    GraniteCancellationToken cancelled;
    cancelled.cancel();
    // One source is a folder on disk and the other a repository ID. With the token cancelled
    // beforehand both must end in the operation error, so even a valid local folder is not loaded.
    for (const QString &source : { valid, GraniteCoreMLModelLoader::defaultModelID() }) {
        try {
            GraniteCoreMLModelLoader::load(source, storage, std::nullopt, {}, &cancelled);
            ADD_FAILURE() << source.toStdString();
        } catch (const GraniteOperationError &error) {
            EXPECT_EQ(error.operation(), u"Core ML model loading"_s);
        }
    }
}

TEST_F(GraniteModelCacheTest, RepositoryFoldersLieUnderTheHubsModelsFolder)
{
    const GraniteModelStorage storage(u"/h"_s);
    EXPECT_EQ(GraniteModelCache::directory(u"a/B"_s, storage), u"/h/models/a/B"_s);
    // An ID needs exactly an owner and a name here. directory() throws for three parts, while
    // state() reports the same ID as absent, so callers that just ask for a state need no catch.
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
    // The kind is guessed from words in the ID without regard to case, and an ID with neither word
    // is taken as speech. Nothing on disk is looked at: these repositories do not exist in the
    // fixture.
    EXPECT_EQ(GraniteModelCache::inferredKind(u"x/Punctuation-q8"_s), Kind::punctuation);
    EXPECT_EQ(GraniteModelCache::inferredKind(u"x/granite-CoreML-q8"_s), Kind::coreMLSpeech);
    EXPECT_EQ(GraniteModelCache::inferredKind(u"x/granite"_s), Kind::speech);
    EXPECT_EQ(graniteModelCacheStateFromRawValue(u"partial"_s), State::partial);
    // Raw values are matched with case, unlike the words in IDs, and an unknown one gives an empty
    // result.
    EXPECT_FALSE(graniteModelCacheStateFromRawValue(u"Partial"_s));
}

TEST_F(GraniteModelCacheTest, TheInventoryListsCompleteModelsAndTheCataloguesPartialOnesByIdWithoutCase)
{
    // The three paths are the base folder, the download cache and the compiled cache. None of them
    // holds a model yet, and the list is empty without an error.
    const GraniteModelStorage storage(dir.path(), root.filePath(u"downloads"_s), root.filePath(u"compiled"_s));
    EXPECT_TRUE(GraniteModelCache::downloadedModels(storage).isEmpty());
    const QString owner = GraniteModelCatalog::ownerNamespace();
    speechFolder(u"models/b/x"_s);
    speechFolder(u"models/A/y"_s);
    // The catalogue's default model on disk in another case, and a partial catalogue model.
    speechFolder(u"models/"_s + owner.toUpper() + u"/granite-speech-5.0-470m-turboctc-mlx-q8"_s);
    write(root.filePath(u"models/"_s + owner + u"/granite-speech-5.0-470m-turboctc-mlx-q4/config.json"_s), "{}");
    // Partial like the q4 folder above, but not in the catalogue, so it must not be listed. The
    // two hidden folders after it hold whole models and are left out at the owner level and at the
    // name level.
    folder(u"models/c/incomplete"_s);
    speechFolder(u"models/.hidden/z"_s);
    speechFolder(u"models/b/.hidden"_s);
    // The download cache keeps a repository's files in two places, and both count: 7 bytes here
    // and 3 under .metadata give the 10 expected below.
    write(root.filePath(u"downloads/models--b--x/blob"_s), QByteArray(7, 'x'));
    write(root.filePath(u"downloads/.metadata/models--b--x/meta"_s), QByteArray(3, 'x'));

    const QList<GraniteCachedModel> models = GraniteModelCache::downloadedModels(storage);
    QStringList ids;
    for (const GraniteCachedModel &model : models)
        ids.append(model.repositoryID);
    // The order ignores case. With case, the upper-case owner would sort before the lower-case one
    // and put q8 ahead of q4.
    EXPECT_EQ(ids,
        (QStringList { u"A/y"_s, u"b/x"_s, owner + u"/granite-speech-5.0-470m-turboctc-mlx-q4"_s,
            owner.toUpper() + u"/granite-speech-5.0-470m-turboctc-mlx-q8"_s }));
    // Stops the test before the fixed indexes below could run past the list.
    ASSERT_EQ(models.size(), 4);
    EXPECT_EQ(models[1].downloadCacheBytes, 10);
    EXPECT_EQ(models[1].sizeBytes, GraniteModelCache::directorySize(root.filePath(u"models/b/x"_s)));
    EXPECT_FALSE(models[1].catalogAlias);
    // The alias is found although the folder's owner is in upper case, while the listed ID keeps
    // the spelling on disk.
    EXPECT_EQ(models[3].catalogAlias, u"apache-q8"_s);
    EXPECT_EQ(models[3].state, State::downloaded);
    EXPECT_EQ(models[2].state, State::partial);
    EXPECT_EQ(models[2].stateDetails, u"missing_files=model.safetensors,tokenizer.json"_s);
    // Covers complete and partial models, with and without an alias. Optional fields that are
    // empty are left out of the JSON instead of being written as null.
    for (const GraniteCachedModel &model : models)
        EXPECT_EQ(GraniteCachedModel::fromJson(model.toJson()), model);
    EXPECT_FALSE(models[1].toJson().contains(u"catalogAlias"_s));
    EXPECT_FALSE(models[1].toJson().contains(u"stateDetails"_s));
    QJsonObject damaged = models[0].toJson();
    // A number stored as a string makes the whole record unreadable; it is neither converted nor
    // replaced by zero.
    damaged.insert(u"sizeBytes"_s, u"12"_s);
    EXPECT_FALSE(GraniteCachedModel::fromJson(damaged));

    EXPECT_EQ(GraniteModelCache::downloadCacheSize(u"b/x"_s, GraniteModelStorage(dir.path())), 0);
    // For an ID with three parts the size is 0, while asking for the locations throws.
    EXPECT_EQ(GraniteModelCache::downloadCacheSize(u"b/x/y"_s, storage), 0);
    EXPECT_THROW(GraniteModelCache::downloadCacheLocations(u"b/x/y"_s, storage), GraniteModelManagementError);
}

TEST_F(GraniteModelCacheTest, SizesCountRegularFilesOnceAndNeverFollowLinks)
{
    const QString path = folder(u"sized"_s);
    write(path + u"/ten"_s, QByteArray(10, 'x'));
    // The link points at a file already counted. Following it would give 20 instead of 10.
    QFile::link(path + u"/ten"_s, path + u"/link"_s);
    EXPECT_EQ(GraniteModelCache::directorySize(path), 10);
    // Hidden folders are skipped when models are listed but counted when bytes are measured, so
    // the size covers what a removal would free.
    write(path + u"/.hidden/five"_s, QByteArray(5, 'x'));
    EXPECT_EQ(GraniteModelCache::directorySize(path), 15);
    EXPECT_EQ(GraniteModelCache::directorySize(root.filePath(u"none"_s)), 0);
}

TEST_F(GraniteModelCacheTest, ACompiledEntryIsNamedByThePackagesFilesAndOnlyItsOwnIsMeasuredOrRemoved)
{
    const QString model = coreMLFolder(u"coreml"_s, coreMLConfiguration(), 104857601);
    const QString package = model + u"/Granite.mlpackage"_s;
    const QString compiled = folder(u"compiled"_s);
    const QString key = GraniteCoreMLCompiledCache::key(package);
    EXPECT_EQ(key.size(), 64);
    EXPECT_EQ(GraniteCoreMLCompiledCache::key(package), key);
    // A hidden file does not change the key, so a Finder visit to the package does not orphan its
    // compiled model.
    write(package + u"/.DS_Store"_s, "hidden");
    EXPECT_EQ(GraniteCoreMLCompiledCache::key(package), key);
    // One added space changes the manifest and its size, and that is enough for a new key.
    write(package + u"/Manifest.json"_s, "{ }");
    const QString changed = GraniteCoreMLCompiledCache::key(package);
    EXPECT_NE(changed, key);

    // With no entry for the key, measuring and removing both report 0 bytes and do not throw.
    EXPECT_EQ(GraniteCoreMLCompiledCache::compiledModelCacheSize(package, compiled), 0);
    EXPECT_EQ(GraniteCoreMLCompiledCache::removeCompiledModelCache(package, compiled), 0);
    // Two entries of different sizes, 20 bytes under the current key and 4 under the old one, so a
    // sum over the whole folder would show as 24.
    write(compiled + u"/"_s + changed + u".mlmodelc/model.espresso"_s, QByteArray(20, 'x'));
    write(compiled + u"/"_s + key + u".mlmodelc/old"_s, QByteArray(4, 'x'));
    const GraniteModelStorage storage(dir.path(), std::nullopt, compiled);
    EXPECT_EQ(GraniteModelCache::compiledCacheSize(model, Kind::coreMLSpeech, storage), 20);
    // The kind decides: for a speech model the compiled cache is not counted, even though the
    // folder holds a package.
    EXPECT_EQ(GraniteModelCache::compiledCacheSize(model, Kind::speech, storage), 0);
    EXPECT_EQ(GraniteCoreMLCompiledCache::removeCompiledModelCache(package, compiled), 20);
    EXPECT_FALSE(QFileInfo::exists(compiled + u"/"_s + changed + u".mlmodelc"_s));
    EXPECT_TRUE(QFileInfo::exists(compiled + u"/"_s + key + u".mlmodelc/old"_s)); // an old key's entry stays
    // Measuring treats a missing package as 0 bytes, while asking for its key throws, since there
    // are no files to name it by.
    EXPECT_EQ(GraniteCoreMLCompiledCache::compiledModelCacheSize(root.filePath(u"none.mlpackage"_s), compiled), 0);
    try {
        GraniteCoreMLCompiledCache::key(root.filePath(u"none.mlpackage"_s));
        ADD_FAILURE();
    } catch (const GraniteCoreMLRecognizerError &error) {
        EXPECT_EQ(error.diagnosticCode(), u"GMLX-COREML-002"_s);
        EXPECT_TRUE(error.errorDescription().endsWith(u"; unable_to_enumerate_model_package."_s));
    }
}

TEST(GraniteModelDownload, TheHubsPerFileFractionBecomesAFractionOfTheBytes)
{
    // The incoming fraction counts files, so it is spread over them in order. With sizes 100 and
    // 900, 0.75 means 1.5 files: 100 + 450 of 1000 bytes, or 0.55. At 0.25 half the first file is
    // done, 50 of 1000. Without sizes, or with a total of zero, the fraction passes through.
    // Results stay within 0 and 1, and a NaN becomes 0.
    const struct
    {
        double fraction;
        std::optional<QList<qint64>> sizes;
        double expected;
    } rows[] = {
        { 0.5, std::nullopt, 0.5 },
        { 0.5, QList<qint64> {}, 0.5 },
        { 0.5, QList<qint64> { 0, 0 }, 0.5 },
        { 0.5, QList<qint64> { 100, 900 }, 0.1 },
        { 0.75, QList<qint64> { 100, 900 }, 0.55 },
        { 0.25, QList<qint64> { 100, 900 }, 0.05 },
        { 1.7, QList<qint64> { 10 }, 1.0 },
        { -0.2, QList<qint64> { 10, 30 }, 0.0 },
        { std::nan(""), QList<qint64> { 10, 30 }, 0.0 },
    };
    for (const auto &row : rows)
        EXPECT_DOUBLE_EQ(GraniteModelCache::weightedDownloadFraction(row.fraction, row.sizes), row.expected)
            << row.fraction;
    EXPECT_EQ(rawValue(GraniteModelDownloadPhase::cacheHit), u"cache_hit"_s);
    EXPECT_EQ(graniteModelDownloadPhaseFromRawValue(u"complete"_s), GraniteModelDownloadPhase::complete);
    // The raw value is "cache_hit"; the enumerator's own spelling is not accepted.
    EXPECT_FALSE(graniteModelDownloadPhaseFromRawValue(u"cacheHit"_s));
}

// On a real 110 MiB file system: a model folder not made yet is judged by its nearest parent.
TEST(GraniteModelDownload, TheDiskCheckAsksForTheExpectedBytesAndAHundredMiBMore)
{
    test::SmallDisk disk(110 * 1024 * 1024);
    if (!disk.isTmpfs())
        VELMORA_SKIP_OR_FAIL("no tmpfs can be mounted here: " << disk.how().toStdString());
    const QString folder = disk.path() + u"/models/owner/name"_s;
    EXPECT_NO_THROW(GraniteModelCache::checkDiskSpace(std::nullopt, folder));
    // 5 MiB plus the margin of 100 MiB is 105 MiB, which fits in 110. With no expected size, the
    // call above passes too.
    EXPECT_NO_THROW(GraniteModelCache::checkDiskSpace(5 * 1024 * 1024, folder));
    try {
        GraniteModelCache::checkDiskSpace(20 * 1024 * 1024, folder);
        ADD_FAILURE();
    } catch (const GraniteModelManagementError &error) {
        EXPECT_EQ(error.kind(), GraniteModelManagementError::Kind::insufficientDiskSpace);
        // 20 MiB plus 100 MiB is 125829120 bytes. An empty disk of 110 MiB has 115343360, and
        // matching just the first four digits leaves room for the little the file system uses
        // itself.
        EXPECT_TRUE(error.technicalDetails()->startsWith(u"required_bytes=125829120; available_bytes=1153"_s))
            << error.technicalDetails()->toStdString();
    }
}

TEST_F(GraniteModelCacheTest, RemovingAModelDescribesItThenDeletesItsFolderCachesAndCompiledModel)
{
    const GraniteModelStorage storage(dir.path(), root.filePath(u"downloads"_s), root.filePath(u"compiled"_s));
    const QString id = GraniteModelCatalog::resolve(u"apache-q8"_s).first;
    const QString folder = speechFolder(u"models/"_s + id);
    // Builds the cache's folder name by turning the slash of the ID into two dashes. Further down,
    // mid(10) cuts off "downloads/" to reuse the name under .metadata.
    const QString cacheFolder = u"downloads/models--"_s + QString(id).replace(u'/', u"--"_s);
    write(root.filePath(cacheFolder + u"/blob"_s), QByteArray(7, 'x'));
    write(root.filePath(u"downloads/.metadata/"_s + cacheFolder.mid(10) + u"/meta"_s), QByteArray(3, 'x'));
    // Measured before the removal, since afterwards there is nothing left to compare with.
    const qint64 size = GraniteModelCache::directorySize(folder);

    // The alias is accepted in any case and resolved to the full ID. The returned record describes
    // the model as it was before deletion, which is why its state is still downloaded.
    const GraniteCachedModel removed = GraniteModelCache::remove(u"APACHE-Q8"_s, storage);
    EXPECT_EQ(removed.repositoryID, id);
    EXPECT_EQ(removed.catalogAlias, u"apache-q8"_s);
    EXPECT_EQ(removed.sizeBytes, size);
    EXPECT_EQ(removed.downloadCacheBytes, 10);
    EXPECT_EQ(removed.state, State::downloaded);
    EXPECT_FALSE(QFileInfo::exists(folder));
    EXPECT_FALSE(QFileInfo::exists(root.filePath(cacheFolder)));
    // The shared .metadata folder stays, because other repositories keep their entries there.
    EXPECT_TRUE(QFileInfo::exists(root.filePath(u"downloads/.metadata"_s)));
    try {
        // A second removal is an error and not a silent success, as the model folder is gone.
        GraniteModelCache::remove(u"apache-q8"_s, storage);
        ADD_FAILURE();
    } catch (const GraniteModelManagementError &error) {
        EXPECT_EQ(error.diagnosticCode(), u"GMLX-MODEL-003"_s);
    }
    // Clearing the download cache is milder than removing a model: with nothing to delete it
    // returns 0.
    EXPECT_EQ(GraniteModelCache::removeDownloadCache(u"a/b"_s, GraniteModelStorage(dir.path())), 0);

    // A link in the model's place is refused, and what it points to stays.
    const QString elsewhere = speechFolder(u"elsewhere"_s);
    QDir().mkpath(root.filePath(u"models/owner"_s));
    ASSERT_TRUE(QFile::link(elsewhere, root.filePath(u"models/owner/linked"_s)));
    try {
        GraniteModelCache::remove(u"owner/linked"_s, storage);
        ADD_FAILURE();
    } catch (const GraniteModelManagementError &error) {
        EXPECT_EQ(error.diagnosticCode(), u"GMLX-MODEL-007"_s);
    }
    EXPECT_TRUE(QFileInfo::exists(elsewhere + u"/model.safetensors"_s));

    // A Core ML model takes its compiled entry with it.
    const QString coreml = coreMLFolder(u"models/owner/coreml"_s, coreMLConfiguration(), 104857601);
    // The key is computed from the package's files, so it has to be taken before the removal
    // deletes them.
    const QString key = GraniteCoreMLCompiledCache::key(coreml + u"/Granite.mlpackage"_s);
    write(root.filePath(u"compiled/"_s + key + u".mlmodelc/model"_s), QByteArray(20, 'x'));
    const GraniteCachedModel compiled = GraniteModelCache::remove(u"owner/coreml"_s, storage);
    EXPECT_EQ(compiled.kind, Kind::coreMLSpeech);
    EXPECT_EQ(compiled.compiledCacheBytes, 20);
    EXPECT_FALSE(QFileInfo::exists(root.filePath(u"compiled/"_s + key + u".mlmodelc"_s)));
}

// Checks full texts, so the code in brackets, the sentence, the "Technical details:" part and the
// closing full stop are all fixed. inputTooLong() takes the actual frame count first and the
// maximum second.
TEST(GraniteCoreMLRecognizerError, TextsNameTheCodeAndDetails)
{
    EXPECT_EQ(GraniteCoreMLRecognizerError::invalidModel(u"/m/a.mlpackage"_s, u"expected_input=features"_s)
                  .errorDescription(),
        u"[GMLX-COREML-002] The Core ML Granite model is incomplete or incompatible. Technical details: "
        "model=/m/a.mlpackage; expected_input=features."_s);
    EXPECT_EQ(GraniteCoreMLRecognizerError::inputTooLong(3001, 3000).errorDescription(),
        u"[GMLX-COREML-003] The audio chunk is too long for this fixed-shape Core ML model. Reduce the chunk duration. "
        "Technical details: actual_feature_frames=3001; maximum_feature_frames=3000."_s);
    EXPECT_EQ(GraniteCoreMLRecognizerError::invalidTokenizerDirectory(u"/t"_s, u"x"_s).diagnosticCode(),
        u"GMLX-COREML-001"_s);
    EXPECT_EQ(GraniteCoreMLRecognizerError::predictionFailed(u"boom"_s).errorDescription(),
        u"[GMLX-COREML-004] Core ML speech inference failed. Technical details: boom."_s);
}

} // namespace
} // namespace velmora
