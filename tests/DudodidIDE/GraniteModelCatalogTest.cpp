/*
 * Checks the model catalogue against fixed expectations: its entries and defaults, the lookup of
 * names, the exact error texts and the JSON form of a record. The tests share nothing but the
 * owner prefix and call static functions, so they can run in any order. A change to a published
 * model, an error wording or a JSON key has to be made here as well, since the values are spelled
 * out rather than computed.
 */
#include "DudodidIDE/GraniteModelCatalog.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace velmora {
namespace {

// The prefix comes from the catalogue itself, so the IDs below fix the repository names but not
// the namespace.
const QString owner = GraniteModelCatalog::ownerNamespace() + u"/"_s;

TEST(GraniteModelCatalog, HoldsSixteenModelsWithOneDefaultAKind)
{
    const QList<GranitePublishedModel> &models = GraniteModelCatalog::models();
    // Stops the test here on a wrong size, because entries 1 and 10 are read by index next.
    ASSERT_EQ(models.size(), 16);
    // Compares all seven fields at once. Positions count too: moving this entry fails the test
    // even if its contents stay the same.
    EXPECT_EQ(models[1],
        (GranitePublishedModel { u"apache-q8"_s, owner + u"granite-speech-5.0-470m-turboctc-mlx-q8"_s,
            GraniteManagedModelKind::speech, u"Apache 2.0"_s, u"Q8"_s, 489840640, true }));
    EXPECT_EQ(models[10].kind, GraniteManagedModelKind::coreMLSpeech);
    EXPECT_EQ(models[10].expectedBytes, 693040765);
    // Both lists are filled in catalogue order, so the comparisons after the loop check order as
    // well as membership.
    QStringList defaults;
    QStringList punctuationNames;
    for (const GranitePublishedModel &model : models) {
        EXPECT_TRUE(GraniteModelCatalog::isWellFormedRepositoryID(model.repositoryID)) << model.alias.toStdString();
        if (model.isDefault)
            defaults.append(model.alias);
        if (model.kind == GraniteManagedModelKind::punctuation) {
            EXPECT_EQ(model.family, u"Formatter"_s);
            // Takes the text after the last dash, so an ID ending in "-q8" gives "q8".
            punctuationNames.append(model.repositoryID.section(u'-', -1));
        }
        // A record must survive the round trip through JSON. An empty result from fromJson
        // compares unequal to the model, so a refused record fails here too.
        EXPECT_EQ(GranitePublishedModel::fromJson(model.toJson()), model);
    }
    // Three entries for three kinds: a second default of one kind, or a kind without one, would
    // change this list.
    EXPECT_EQ(defaults, (QStringList { u"apache-q8"_s, u"apache-coreml-q8"_s, u"punctuation-q8"_s }));
    EXPECT_EQ(punctuationNames, (QStringList { u"fp16"_s, u"q8"_s, u"q6"_s, u"q5"_s, u"q4"_s }));
    EXPECT_EQ(GraniteModelCatalog::defaultModel(GraniteManagedModelKind::punctuation).alias, u"punctuation-q8"_s);
}

TEST(GraniteModelCatalog, ResolvesAliasesAndIdsInAnyCaseAndRefusesMalformedNames)
{
    const QString q8 = owner + u"granite-speech-5.0-470m-turboctc-mlx-q8"_s;
    // An alias, the same alias in capitals and a full ID in capitals must all give the ID in the
    // catalogue's own spelling, not the caller's.
    for (const QString &name : { u"apache-q8"_s, u"APACHE-Q8"_s, q8.toUpper() }) {
        const auto [id, model] = GraniteModelCatalog::resolve(name);
        EXPECT_EQ(id, q8) << name.toStdString();
        // Has to be an ASSERT, since the model is dereferenced next.
        ASSERT_TRUE(model);
        EXPECT_EQ(model->alias, u"apache-q8"_s);
    }
    // A well-formed ID outside the catalogue is accepted and returned unchanged, but without a
    // model record. Callers must handle that empty record.
    const auto [id, model] = GraniteModelCatalog::resolve(u"someone/else"_s);
    EXPECT_EQ(id, u"someone/else"_s);
    EXPECT_FALSE(model);
    // Neither an alias nor two plain parts around one slash: no slash, two slashes, dot parts, a
    // colon, a backslash, an empty part, an empty name. The last shows that a leading space is not
    // trimmed, even before a valid alias.
    for (const QString &name : { u"word"_s, u"a/b/c"_s, u"a/.."_s, u"./b"_s, u"a:b/c"_s, u"a\\b/c"_s, u"/a"_s, u"a/"_s,
             u""_s, u" apache-q8"_s }) {
        try {
            GraniteModelCatalog::resolve(name);
            ADD_FAILURE() << name.toStdString();
        } catch (const GraniteModelManagementError &error) {
            // A malformed name is reported here as an unknown model, not as an invalid repository
            // ID, although that error exists too.
            EXPECT_EQ(error.kind(), GraniteModelManagementError::Kind::unknownModel);
            EXPECT_EQ(error.diagnosticCode(), u"GMLX-MODEL-002"_s);
        }
    }
    // Unlike resolve, model takes repository IDs but no aliases; letter case is ignored in both.
    EXPECT_TRUE(GraniteModelCatalog::model(q8.toUpper()));
    EXPECT_FALSE(GraniteModelCatalog::model(u"apache-q8"_s));
}

TEST(GraniteModelCatalog, ErrorsSayWhatFailedAndWhereToFixIt)
{
    const QUrl cache = QUrl::fromLocalFile(u"/tmp/cache"_s);
    // Each row pairs an error with its code and full text. The cache is passed as a file URL but
    // must be printed as a plain path, and the disk space row fixes the argument order: 100 is
    // required, 5 is available.
    const struct
    {
        GraniteModelManagementError error;
        const char *code;
        QString text;
    } rows[] = {
        { GraniteModelManagementError::invalidRepositoryID(u"a/b/c"_s), "GMLX-MODEL-001",
            u"[GMLX-MODEL-001] Invalid Hugging Face repository ID `a/b/c`; expected `owner/repository`. Technical details: model=a/b/c."_s },
        { GraniteModelManagementError::unknownModel(u"foo"_s), "GMLX-MODEL-002",
            u"[GMLX-MODEL-002] Unknown model alias or repository ID `foo`. To transcribe without it, choose another engine in Settings → Transcription → Engine. Technical details: model=foo."_s },
        { GraniteModelManagementError::notDownloaded(u"a/b"_s), "GMLX-MODEL-003",
            u"[GMLX-MODEL-003] Model `a/b` has no local cache files to remove. Technical details: model=a/b."_s },
        { GraniteModelManagementError::insufficientDiskSpace(100, 5), "GMLX-MODEL-004",
            u"[GMLX-MODEL-004] There is not enough free disk space for this model. Free disk space. To transcribe without it, choose another engine in Settings → Transcription → Engine. Technical details: required_bytes=100; available_bytes=5."_s },
        { GraniteModelManagementError::downloadFailed(u"a/b"_s, cache, u"timed out"_s), "GMLX-MODEL-005",
            u"[GMLX-MODEL-005] Could not download `a/b`. Check the network connection, repository ID, and authentication. Partial files are retained so a later download can resume. Technical details: repository=a/b; cache=/tmp/cache; underlying=timed out."_s },
        { GraniteModelManagementError::incompleteModel(u"a/b"_s, cache, u"bad digest"_s), "GMLX-MODEL-006",
            u"[GMLX-MODEL-006] `a/b` is incomplete or incompatible after download. To transcribe without it, choose another engine in Settings → Transcription → Engine. Technical details: repository=a/b; cache=/tmp/cache; underlying=bad digest."_s },
        { GraniteModelManagementError::removalFailed(u"a/b"_s, cache, u"busy"_s), "GMLX-MODEL-007",
            u"[GMLX-MODEL-007] Could not remove cached model `a/b`. Check file permissions and whether another process is using it. Technical details: repository=a/b; cache=/tmp/cache; underlying=busy."_s },
    };
    for (const auto &row : rows) {
        EXPECT_EQ(row.error.diagnosticCode(), QString::fromLatin1(row.code));
        EXPECT_EQ(row.error.errorDescription(), row.text);
    }
}

TEST(GraniteModelCatalog, KindsAndRecordsReadOnlyTheirExactForms)
{
    EXPECT_EQ(rawValue(GraniteManagedModelKind::coreMLSpeech), u"coreml-speech"_s);
    EXPECT_EQ(graniteManagedModelKindFromRawValue(u"coreml-speech"_s), GraniteManagedModelKind::coreMLSpeech);
    // Raw values are matched by case, unlike aliases and repository IDs.
    EXPECT_FALSE(graniteManagedModelKindFromRawValue(u"Speech"_s));
    const QJsonObject good = GraniteModelCatalog::models().first().toJson();
    EXPECT_EQ(good.size(), 7);
    // Removing any one of these keys must make the record unreadable, not fill in a default. Each
    // round starts from a fresh copy, so one key is missing at a time.
    for (const char *change : { "alias", "expectedBytes", "isDefault", "kind" }) {
        QJsonObject missing = good;
        missing.remove(QString::fromLatin1(change));
        EXPECT_FALSE(GranitePublishedModel::fromJson(missing)) << change;
    }
    QJsonObject fraction = good;
    // A byte count must be whole; 1.5 is refused rather than rounded.
    fraction.insert(u"expectedBytes"_s, 1.5);
    EXPECT_FALSE(GranitePublishedModel::fromJson(fraction));
    QJsonObject wrongKind = good;
    wrongKind.insert(u"kind"_s, u"SPEECH"_s);
    EXPECT_FALSE(GranitePublishedModel::fromJson(wrongKind));
}

} // namespace
} // namespace velmora
