/*
 * Drives the Core ML recognizer on a platform without Core ML by putting a scripted compiler and
 * model behind its runtime interface. The runtime records compiles and opened paths, and its
 * models note in a shared list how many real feature rows each prediction received, from which the
 * tests read the chunk windows. The fixture supplies a micro tokenizer, a package folder and the
 * runtime, and its open() builds recognizers on them. The tests go from interface checks and the
 * cache of compiled models to input checks, chunking and cancellation. The last two need no
 * fixture and cover raw texts and JSON forms.
 */
#include "DudodidIDE/GraniteCoreMLRecognizer.h"
#include "DudodidIDE/AudioInput.h"
#include "DudodidIDE/GraniteCancellationToken.h"
#include "DudodidIDE/GraniteCoreMLCompiledCache.h"
#include "DudodidIDE/GraniteModelStorage.h"
#include "Platform/Async/Errors.h"

#include "support/GraniteMicroCheckpoint.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonValue>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <mutex>

using namespace Qt::StringLiterals;

namespace velmora {
namespace {

// A fixed-shape model run by a script: every real frame's output is id 4, zero rows give blanks.
class ScriptedModel final : public GraniteCoreMLModel
{
public:
    // The list of row counts is shared because the model itself is handed over in a unique_ptr;
    // the test reads the list through the runtime, even after the model is gone.
    ScriptedModel(Feature input, Feature output, std::shared_ptr<QList<int>> realFrames)
        : m_input(std::move(input))
        , m_output(std::move(output))
        , m_realFrames(std::move(realFrames))
    { }
    // Only the one expected name gives a feature. Any other name gives nullopt, as a model without
    // that input would.
    std::optional<Feature> input(const QString &name) const override
    {
        return name == u"features"_s ? std::optional(m_input) : std::nullopt;
    }
    std::optional<Feature> output(const QString &name) const override
    {
        return name == u"frame_ids"_s ? std::optional(m_output) : std::nullopt;
    }
    std::optional<std::vector<std::int32_t>> predictFrameIDs(const std::vector<std::uint16_t> &features) override
    {
        // The input is flat, 320 values a row, each the bits of a 16-bit float. Its size is fixed
        // by the shape, 1500 * 320 = 480000, so a shorter window has to arrive padded to the full
        // length.
        EXPECT_EQ(features.size(), size_t(m_input.shape[1] * 320));
        // Ends as one past the last row with a non-zero value, not as a count of such rows, so a
        // zero row in the middle of the audio still counts as real.
        int real = 0;
        for (qint64 row = 0; row < m_input.shape[1]; ++row) {
            const auto first = features.begin() + row * 320;
            if (std::any_of(first, first + 320, [](std::uint16_t bits) { return bits != 0; }))
                real = int(row) + 1;
        }
        m_realFrames->append(real);
        // One output id covers four rows, so 1500 rows give 375 ids. The real rows are rounded up:
        // 625 give (625 + 3) / 4 = 157 ids of 4, and the rest stay 0. Even 1500 real rows give
        // 375, so the fill cannot run past the end.
        std::vector<std::int32_t> ids(size_t(m_input.shape[1] / 4), 0);
        std::fill(ids.begin(), ids.begin() + (real + 3) / 4, 4);
        return ids;
    }

private:
    Feature m_input, m_output;
    std::shared_ptr<QList<int>> m_realFrames;
};

class ScriptedCoreMLRuntime final : public GraniteCoreMLRuntime
{
public:
    // Each call makes a new numbered folder inside the runtime's own temporary directory. By
    // listing that directory a test can tell whether the recognizer has moved or deleted every
    // copy it was given.
    QString compile(const QString &package) override
    {
        ++compiles;
        const QString folder = compiled.filePath(u"fresh%1.mlmodelc"_s.arg(compiles));
        QDir().mkpath(folder);
        QFile marker(folder + u"/model.mil"_s);
        EXPECT_TRUE(marker.open(QIODevice::WriteOnly));
        marker.write(package.toUtf8());
        // Runs when the fresh copy is complete but its path has not yet been returned. This is the
        // moment at which a test can let a rival compile place its entry.
        if (beforeMove)
            beforeMove();
        return folder;
    }
    std::unique_ptr<GraniteCoreMLModel> open(const QString &model, GraniteCoreMLComputeUnits units) override
    {
        // The path is noted before the recognizer can look at the model's features, so models it
        // then refuses are listed as well.
        opened.append(model);
        EXPECT_EQ(units, GraniteCoreMLComputeUnits::cpuOnly);
        return std::make_unique<ScriptedModel>(input, output, realFrames);
    }

    QTemporaryDir compiled;
    // The defaults describe an interface the recognizer accepts. A test changes a field before
    // opening, because each model copies both features when it is made.
    GraniteCoreMLModel::Feature input { true, { 1, 1500, 320 }, u"float16"_s };
    GraniteCoreMLModel::Feature output { true, { 375 }, u"int32"_s };
    std::shared_ptr<QList<int>> realFrames = std::make_shared<QList<int>>();
    QStringList opened;
    int compiles = 0;
    std::function<void()> beforeMove;
};

class GraniteCoreMLRecognizerTest : public ::testing::Test
{
protected:
    // The package stays an empty folder, as the scripted compile only writes the package's path
    // into its marker file. The tokenizer is a real checkpoint on disk, which the recognizer
    // reads.
    GraniteCoreMLRecognizerTest()
    {
        test::writeMicroCheckpoint(tokenizer, 3, 5);
        QDir().mkpath(package);
    }

    // Without a cache the compiled copy belongs to the recognizer. The result is a unique_ptr so
    // that a test can choose with reset() when the recognizer, and with it the copy, goes.
    std::unique_ptr<GraniteCoreMLRecognizer> open(
        const QString &model, const std::optional<QString> &cache = std::nullopt)
    {
        return std::make_unique<GraniteCoreMLRecognizer>(
            model, tokenizer, GraniteCoreMLComputeUnits::cpuOnly, cache, runtime);
    }
    // Joins code and details so that one comparison checks both. A call that throws nothing
    // returns a text no expectation matches, so it cannot pass unnoticed; exceptions of other
    // types go on to the test framework.
    QString failure(const std::function<void()> &call)
    {
        try {
            call();
        } catch (const GraniteDiagnosticError &error) {
            return error.diagnosticCode() + u" "_s + error.technicalDetails().value_or(QString());
        }
        return u"no failure"_s;
    }
    // The two sines add up to at most 0.3 * 1.5 = 0.45, inside the range of -1 to 1. The sample
    // count is rounded, not cut off, so a product just below a whole number does not lose a
    // sample.
    static GraniteAudio tone(double seconds, int rate = 16000)
    {
        QList<float> samples(qsizetype(std::llround(seconds * rate)));
        for (qsizetype index = 0; index < samples.size(); ++index)
            samples[index] = 0.3f * float(std::sin(double(index) * 0.2) + 0.5 * std::sin(double(index) * 0.031));
        return { samples, rate, QUrl::fromLocalFile(u"/audio/call.wav"_s) };
    }

    // The order of these members matters: dir must exist before the two paths are built from it,
    // and the constructor's body then writes to both.
    QTemporaryDir dir;
    QString tokenizer = dir.filePath(u"tokenizer"_s);
    QString package = dir.filePath(u"Granite.mlpackage"_s);
    std::shared_ptr<ScriptedCoreMLRuntime> runtime = std::make_shared<ScriptedCoreMLRuntime>();
};

TEST_F(GraniteCoreMLRecognizerTest, OpeningChecksTheTokenizerTheModelAndItsInterface)
{
    // Both refusals below share this text, since it names the interface that is expected and not
    // the one that was found.
    const QString expected
        = u"GMLX-COREML-002 model=%1; "
          "expected_input=features[1,frames,320]/float16; expected_output=frame_ids/int32"_s.arg(package);
    runtime->output.dataType = u"float16"_s;
    EXPECT_EQ(failure([&] { open(package); }), expected);
    // The output type is put back so that the second open differs from the accepted interface in
    // the feature width alone.
    runtime->output.dataType = u"int32"_s;
    runtime->input.shape = { 1, 1500, 80 };
    EXPECT_EQ(failure([&] { open(package); }), expected);
    // The failed opens left no compiled copy behind.
    EXPECT_EQ(QDir(runtime->compiled.path()).entryList(QDir::Dirs | QDir::NoDotAndDotDot), QStringList());

    // The input shape is still the refused one here, so getting the tokenizer's error instead
    // shows that the tokenizer is checked before the model's interface. Only the start is
    // compared, because the rest comes from the underlying error.
    QFile::remove(tokenizer + u"/config.json"_s);
    EXPECT_TRUE(failure([&] {
        open(package);
    }).startsWith(u"GMLX-COREML-001 tokenizer_directory=%1; underlying="_s.arg(tokenizer)));

    // This platform has no Core ML: every model, from a folder or a source, fails to open.
    test::writeMicroCheckpoint(tokenizer, 3, 5);
    // No runtime is passed, so the recognizer falls back on the platform's own.
    EXPECT_EQ(
        failure([&] { GraniteCoreMLRecognizer(package, tokenizer, GraniteCoreMLComputeUnits::all, std::nullopt); }),
        u"GMLX-COREML-002 model=%1; load_error=Core ML cannot run on Linux"_s.arg(package));
}

TEST_F(GraniteCoreMLRecognizerTest, APackageIsCompiledOncePerCacheAndATemporaryCopyGoesWithItsRecognizer)
{
    // A compiled model given directly is opened as it is.
    const QString given = dir.filePath(u"given.mlmodelc"_s);
    QDir().mkpath(given);
    open(given).reset();
    EXPECT_EQ(runtime->compiles, 0);
    EXPECT_TRUE(QFileInfo::exists(given));

    // Without a cache every opening compiles, and the copy is deleted with its recognizer.
    auto temporary = open(package);
    // The two entries are the model given directly and the compiled copy, so the last one is the
    // path of the copy.
    ASSERT_EQ(runtime->opened.size(), 2);
    const QString copy = runtime->opened.last();
    EXPECT_TRUE(QFileInfo::exists(copy));
    temporary.reset();
    EXPECT_FALSE(QFileInfo::exists(copy));
    open(package).reset();
    EXPECT_EQ(runtime->compiles, 2);

    // With a cache: one compile, the entry kept and reused, the folder the user's alone.
    const QString cache = dir.filePath(u"cache/coreml"_s);
    // Two compiles have happened so far; the two openings with a cache add only one, which makes
    // three.
    open(package, cache).reset();
    open(package, cache).reset();
    EXPECT_EQ(runtime->compiles, 3);
    // The callback is empty because the entry already exists and nothing but its path is wanted.
    const QString entry = GraniteCoreMLCompiledCache::compiledModel(package, cache, {});
    EXPECT_EQ(runtime->opened.last(), entry);
    EXPECT_TRUE(QFileInfo::exists(entry + u"/model.mil"_s));
    struct stat info;
    ASSERT_EQ(::stat(QFile::encodeName(cache).constData(), &info), 0);
    // The mask drops the file type bits from st_mode and leaves the permissions.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_GT(GraniteCoreMLRecognizer::compiledModelCacheSize(package, cache), 0);

    // Another compile that placed the entry first wins; this one's copy is dropped.
    const qint64 held = QFileInfo(entry + u"/model.mil"_s).size();
    EXPECT_EQ(GraniteCoreMLRecognizer::removeCompiledModelCache(package, cache), held);
    runtime->beforeMove = [&] {
        QDir().mkpath(entry);
        // The file tells the rival entry from the fresh copy and also keeps its folder from being
        // empty, as a POSIX rename may replace an empty folder without an error.
        QFile(entry + u"/winner"_s).open(QIODevice::WriteOnly);
    };
    open(package, cache).reset();
    EXPECT_TRUE(QFileInfo::exists(entry + u"/winner"_s));
    EXPECT_FALSE(QFileInfo::exists(entry + u"/model.mil"_s));
    EXPECT_EQ(QDir(runtime->compiled.path()).entryList(QDir::Dirs | QDir::NoDotAndDotDot), QStringList());
}

TEST_F(GraniteCoreMLRecognizerTest, ACompileOnAnotherFileSystemIsCopiedInAndStillNeverReplacesAnEntry)
{
    // The shared-memory file system stands in for a compiler's scratch folder on another volume.
    QTemporaryDir scratch(u"/dev/shm/velmora-compile-XXXXXX"_s);
    ASSERT_TRUE(scratch.isValid());
    const QString cache = dir.filePath(u"cache/coreml"_s);
    QDir().mkpath(cache);
    // A rename cannot cross file systems. If both folders were on the same device, the compile
    // would simply be moved and the copying would go untested, so the device numbers are compared
    // first.
    struct stat scratchInfo, cacheInfo;
    ASSERT_EQ(::stat(QFile::encodeName(scratch.path()).constData(), &scratchInfo), 0);
    ASSERT_EQ(::stat(QFile::encodeName(cache).constData(), &cacheInfo), 0);
    ASSERT_NE(scratchInfo.st_dev, cacheInfo.st_dev) << "the test needs /dev/shm on a file system of its own";

    int compiles = 0;
    // The fresh model has a nested folder, a file of known size and a relative link, so a copy has
    // to reproduce depth, content and links to pass.
    const auto compileElsewhere = [&](const QString &) {
        const QString fresh = scratch.filePath(u"fresh-%1.mlmodelc"_s.arg(++compiles));
        QDir().mkpath(fresh + u"/weights"_s);
        QFile file(fresh + u"/weights/weight.bin"_s);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(4096, 'w'));
        file.close();
        EXPECT_EQ(::symlink("weights/weight.bin", QFile::encodeName(fresh + u"/alias"_s).constData()), 0);
        return fresh;
    };
    const QString entry = GraniteCoreMLCompiledCache::compiledModel(package, cache, compileElsewhere);
    EXPECT_EQ(QFileInfo(entry + u"/weights/weight.bin"_s).size(), 4096);
    EXPECT_EQ(QFileInfo(entry + u"/alias"_s).symLinkTarget(), entry + u"/weights/weight.bin"_s);
    // symLinkTarget returns an absolute path either way, so the stored text is read with readlink.
    // It must still be relative, or the link would depend on where the folder lies. readlink
    // writes no terminating zero; the zeroed array, with one byte held back, supplies it.
    char link[64] = {};
    ASSERT_GT(::readlink(QFile::encodeName(entry + u"/alias"_s).constData(), link, sizeof link - 1), 0);
    EXPECT_STREQ(link, "weights/weight.bin");
    // Neither the scratch copy nor a staging folder is left behind.
    EXPECT_EQ(QDir(scratch.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
    // Hidden entries are listed too, so that a staging folder whose name starts with a dot would
    // show up.
    EXPECT_EQ(QDir(cache).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
        QStringList { QFileInfo(entry).fileName() });

    // An entry another compile placed meanwhile wins over a copied one as it does over a moved one.
    GraniteCoreMLCompiledCache::removeCompiledModelCache(package, cache);
    // The same package and cache lead to the same entry path as before, so the callback can place
    // the rival there. It does so after its own compile, just before the result is handed back.
    const QString winner = GraniteCoreMLCompiledCache::compiledModel(package, cache, [&](const QString &path) {
        const QString fresh = compileElsewhere(path);
        QDir().mkpath(entry);
        QFile(entry + u"/winner"_s).open(QIODevice::WriteOnly);
        return fresh;
    });
    EXPECT_EQ(winner, entry);
    EXPECT_TRUE(QFileInfo::exists(entry + u"/winner"_s));
    EXPECT_FALSE(QFileInfo::exists(entry + u"/weights"_s));
    EXPECT_EQ(QDir(scratch.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
    EXPECT_EQ(QDir(cache).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).size(), 1);
}

TEST_F(GraniteCoreMLRecognizerTest, ChecksRunBeforeAnyInference)
{
    auto recognizer = open(package);
    EXPECT_EQ(recognizer->featureFrameCount(), 1500);
    EXPECT_EQ(recognizer->maximumAudioDuration(), 30.0);
    // A second of audio has 50 feature rows, so the model's 1500 rows are 30 s, and 31 s with a
    // chunk of 0, in a single pass, need 1550. In the row with 10.1 and 10.0 the context counts on
    // both sides of the chunk: 10.1 + 2 * 10.0 = 30.1, just over 30.
    const struct
    {
        GraniteAudio audio;
        // An empty value leaves the choice to the recognizer; with no chunk given, the row with a
        // context of -1.0 reports 32.0. NaN is not less than zero, yet it is refused with the same
        // text as a negative context.
        std::optional<double> chunk, context;
        QString expected;
    } rows[] = {
        { tone(256.0 / 16000), {}, {},
            u"GMLX-AUDIO-003 prepared_sample_count=256; minimum_sample_count=257; source=/audio/call.wav"_s },
        { tone(1, 48000), {}, {},
            u"GMLX-AUDIO-003 prepared_sample_rate=48000; required_sample_rate=16000; source=/audio/call.wav"_s },
        { tone(1), {}, -1.0,
            u"GMLX-RUNTIME-001 Chunk duration and context must be non-negative; chunk_duration=32.0, chunk_context=-1.0."_s },
        { tone(1), 5.0, std::nan(""),
            u"GMLX-RUNTIME-001 Chunk duration and context must be non-negative; chunk_duration=5.0, chunk_context=nan."_s },
        { tone(1), 10.1, 10.0,
            u"GMLX-RUNTIME-001 Core ML chunk plus context exceeds the fixed model input; chunk_duration=10.1, context=10.0, model_maximum=30.0."_s },
        { tone(31), 0.0, {}, u"GMLX-COREML-003 actual_feature_frames=1550; maximum_feature_frames=1500"_s },
    };
    for (const auto &row : rows)
        EXPECT_EQ(
            failure([&] { recognizer->transcribe(row.audio, row.chunk, row.context, nullptr, {}); }), row.expected)
            << row.expected.toStdString();
    // An empty list and default figures prove that none of the refused calls reached a prediction
    // or left partial measurements behind.
    EXPECT_TRUE(runtime->realFrames->isEmpty());
    EXPECT_EQ(recognizer->lastPerformance(), GraniteCoreMLPerformance {});
}

TEST_F(GraniteCoreMLRecognizerTest, LongAudioRunsInChunksThatKeepTheirOwnFramesByAbsoluteIndex)
{
    auto recognizer = open(package);
    QList<GraniteOperationProgress> reports;
    const auto record = [&](const GraniteOperationProgress &progress) { reports.append(progress); };
    // The defaults on a 30 s model: context 7.5 s, chunks of 15 s; 20 s gives windows of 20 s and
    // 12.5 s, padded with zero rows to the model's 1500.
    const GraniteTranscription twenty = recognizer->transcribe(tone(20), {}, {}, nullptr, record);
    ASSERT_EQ(reports.size(), 3);
    EXPECT_EQ(reports[0],
        (GraniteOperationProgress {
            GraniteOperationPhase::transcribing, 0, u"Transcribing Core ML chunk 1 of 2"_s, 0, 2 }));
    EXPECT_EQ(reports[1].message, u"Transcribing Core ML chunk 2 of 2"_s);
    EXPECT_EQ(reports[2],
        (GraniteOperationProgress { GraniteOperationPhase::complete, 1, u"Core ML transcription complete"_s }));
    // Chunk 1 covers 0 to 15 s, and its context would reach 22.5 s but stops at the end of the
    // audio: 20 s, or 1000 rows. Chunk 2 starts 7.5 s early and runs from 7.5 to 20 s: 12.5 s, or
    // 625 rows.
    EXPECT_EQ(*runtime->realFrames, (QList<int> { 1000, 625 }));
    EXPECT_EQ(recognizer->lastPerformance().chunkCount, 2);
    EXPECT_EQ(recognizer->lastPerformance().predictionDurations.size(), 2);
    // Every real frame carries the same id, so correctly joined chunks form one unbroken run. A
    // blank at a seam would split the token, and a lost or repeated frame would shift its end away
    // from 250 frames of 0.08 s.
    ASSERT_EQ(twenty.tokens.size(), 1);
    EXPECT_EQ(twenty.tokens[0].end, 250 * 0.08);
    EXPECT_EQ(twenty.model, package);
    EXPECT_EQ(twenty.duration, 20.0);

    // Every output frame of the audio once, however the chunk bounds fall between frames (kept
    // chunk by chunk, the rounding would lose two or three of them here).
    const struct
    {
        double seconds, chunk, context;
        // The number of chunks is the length divided by the chunk, rounded up: 4 / 0.9 and 6 / 1.3
        // give 5, and 8 / 0.33 gives 25. Context widens the windows but adds no chunk.
        int chunks;
    } rows[] = { { 4, 0.9, 1, 5 }, { 6, 1.3, 0.2, 5 }, { 8, 0.33, 0.5, 25 } };
    for (const auto &row : rows) {
        const GraniteTranscription result
            = recognizer->transcribe(tone(row.seconds), row.chunk, row.context, nullptr, {});
        ASSERT_EQ(result.tokens.size(), 1) << row.chunk;
        EXPECT_EQ(result.tokens[0].end, row.seconds) << row.chunk;
        EXPECT_EQ(recognizer->lastPerformance().chunkCount, row.chunks) << row.chunk;
    }
    // Audio as long as the chunk runs in one pass, one sample more in two chunks.
    GraniteAudio chunkLong = tone(4);
    recognizer->transcribe(chunkLong, 4.0, 1.0, nullptr, {});
    EXPECT_EQ(recognizer->lastPerformance().chunkCount, 1);
    // The second chunk now has a single sample of its own; the context of 1 s gives its window
    // more to work on.
    chunkLong.samples.append(0.1f);
    recognizer->transcribe(chunkLong, 4.0, 1.0, nullptr, {});
    EXPECT_EQ(recognizer->lastPerformance().chunkCount, 2);

    // A token cancelled during chunk 3 of 5 stops before chunk 4.
    GraniteCancellationToken token;
    // The list still holds the reports of the first run, and the checks below go by position.
    reports.clear();
    // chunkIndex counts from 0, so index 2 is the third chunk. The token is cancelled from inside
    // the progress callback, on the thread that runs the transcription.
    const auto cancelling = [&](const GraniteOperationProgress &progress) {
        reports.append(progress);
        if (progress.chunkIndex == 2)
            token.cancel();
    };
    EXPECT_THROW(recognizer->transcribe(tone(10), 2.0, 0.5, &token, cancelling), GraniteOperationError);
    // There are 10 / 2 = 5 chunks, and a report gives the share already finished: 0, 0.2 and 0.4.
    // Neither a fourth chunk nor the completion is reported.
    ASSERT_EQ(reports.size(), 3);
    EXPECT_EQ(reports[1].fractionCompleted, 0.2);
    EXPECT_EQ(reports[2].fractionCompleted, 0.4);
    // The figures outlive the exception, and the chunk during which the token was cancelled is
    // counted.
    EXPECT_EQ(recognizer->lastPerformance().chunkCount, 3);
}

TEST(GraniteCoreMLPerformanceTest, RoundTripsAndComputeUnitsHaveTheirNames)
{
    // These numbers are exact in binary, so the comparison after the round trip does not hang on
    // rounding.
    const GraniteCoreMLPerformance performance { 2, 0.5, 0.25, 1.5, { 0.75, 0.75 }, 0.125 };
    EXPECT_EQ(GraniteCoreMLPerformance::fromJson(performance.toJson()), performance);
    // A missing key refuses the whole object; it is not read as zero.
    QJsonObject partial = performance.toJson();
    partial.remove(u"outputCopySeconds"_s);
    EXPECT_EQ(GraniteCoreMLPerformance::fromJson(partial), std::nullopt);
    for (const auto &[units, name] : { std::pair { GraniteCoreMLComputeUnits::all, u"all"_s },
             std::pair { GraniteCoreMLComputeUnits::cpuAndGPU, u"cpu-gpu"_s },
             std::pair { GraniteCoreMLComputeUnits::cpuAndNeuralEngine, u"cpu-ne"_s },
             std::pair { GraniteCoreMLComputeUnits::cpuOnly, u"cpu"_s } }) {
        EXPECT_EQ(rawValue(units), name);
        EXPECT_EQ(graniteCoreMLComputeUnitsFromRawValue(name), units);
    }
    // Names must match in full: "gpu" is part of "cpu-gpu" but names no setting of its own.
    EXPECT_EQ(graniteCoreMLComputeUnitsFromRawValue(u"gpu"_s), std::nullopt);
}

TEST(GraniteSpeechBackendTest, ItsCasesGoToAndFromJSONAsTheirRawTextsOnly)
{
    using DudodidIDE::GraniteSpeechBackend;
    EXPECT_EQ(
        DudodidIDE::allGraniteSpeechBackends, (std::array { GraniteSpeechBackend::mlx, GraniteSpeechBackend::coreML }));
    for (const GraniteSpeechBackend backend : DudodidIDE::allGraniteSpeechBackends)
        EXPECT_EQ(DudodidIDE::graniteSpeechBackendFromJson(DudodidIDE::toJson(backend)), backend);
    EXPECT_EQ(DudodidIDE::toJson(GraniteSpeechBackend::coreML), QJsonValue(u"coreml"_s));
    // The raw text is "coreml", so even the enumerator's own spelling is refused. This decoder
    // throws on a bad value, where fromJson of the performance figures returns nullopt.
    for (const QJsonValue &bad : { QJsonValue(u"coreML"_s), QJsonValue(u"MLX"_s), QJsonValue(u""_s), QJsonValue(1),
             QJsonValue(QJsonValue::Null) })
        EXPECT_THROW(DudodidIDE::graniteSpeechBackendFromJson(bad), Error) << bad.toVariant().toString().toStdString();
}

} // namespace
} // namespace velmora
