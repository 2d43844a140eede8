/*
 * Builds tiny punctuation checkpoints in temporary folders and runs them through the stages from
 * model folder to finished transcript. The network's raw scores are compared with a numpy script,
 * and damaged copies of a checkpoint must be refused with a given code and text. The stages after
 * the network are then tested on hand-made predictions: merging overlapping windows, spelling
 * sentences from labels, and putting the speaker's own words back. The last tests drive the whole
 * formatter, with its progress reports, cancellation and overlap limits, and apply its result to a
 * transcription with timed words.
 */
#include "DudodidIDE/GraniteCancellationToken.h"
#include "DudodidIDE/GraniteModelRuntime.h"
#include "DudodidIDE/GraniteTranscriptFormatter.h"
#include "DudodidIDE/PunctuationModel.h"

#include "support/PunctuationMicroCheckpoint.h"

#include "support/RequiredPeers.h"
#include "support/TestPaths.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtEndian>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

using namespace Qt::StringLiterals;

namespace velmora {
namespace {

// Uses EXPECT because gtest's ASSERT macros need a function that returns void. A file that fails
// to open therefore marks the test failed and yields an empty object, and the caller carries on
// with it.
QJsonObject readObject(const QString &path)
{
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    return QJsonDocument::fromJson(file.readAll()).object();
}

// A failed ASSERT leaves only this helper, so the calling test continues with the file as it was.
void writeObject(const QString &path, const QJsonObject &object)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(QJsonDocument(object).toJson());
}

// Takes tensors out of a model's header; their bytes stay behind, unreferenced.
void dropTensors(const QString &folder, const QStringList &names)
{
    QFile file(folder + u"/model.safetensors"_s);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    file.close();
    // A safetensors file starts with an eight-byte little-endian length, then that many bytes of
    // JSON header, then the tensor data.
    const quint64 length = qFromLittleEndian<quint64>(bytes.constData());
    QJsonObject header = QJsonDocument::fromJson(bytes.mid(8, qsizetype(length))).object();
    for (const QString &name : names)
        header.remove(name);
    const QByteArray json = QJsonDocument(header).toJson(QJsonDocument::Compact);
    QByteArray prefix(8, '\0');
    // The length must be that of the rewritten JSON, or a reader would split header and data at
    // the wrong byte.
    qToLittleEndian<quint64>(quint64(json.size()), prefix.data());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // Offsets in the header count from the start of the data section, so the tensors that remain
    // are still found although the header has become shorter.
    file.write(prefix + json + bytes.mid(8 + qsizetype(length)));
}

QList<int> firstLabels(const std::vector<double> &values, size_t offset, int positions, int width)
{
    QList<int> labels;
    for (int p = 0; p < positions; ++p) {
        const double *row = values.data() + offset + size_t(p) * size_t(width);
        labels.append(int(std::max_element(row, row + width) - row));
    }
    return labels;
}

// Runs the same folder and ids through the network and the Python script, then compares the scores
// and the labels drawn from them.
TEST(PunctuationNetworkReference, LogitsAndLabelsMatchTheFloat64Reference)
{
    if (!test::hasNumpy())
        VELMORA_SKIP_OR_FAIL("python3 with numpy is missing");
    QTemporaryDir dir;
    // Pairs of bits and group size. Zero bits stands for an unquantized model, and its group of 0
    // is replaced by 32 in the call below.
    for (const auto &[bits, group] : { std::pair { 0, 0 }, { 8, 64 }, { 4, 32 }, { 3, 32 } }) {
        const QString folder = test::writePunctuationMicroModel(dir.filePath(u"m%1"_s.arg(bits)), 11 + unsigned(bits),
            bits ? std::optional<int>(bits) : std::nullopt, bits ? group : 32);
        const PunctuationNetwork network(PunctuationModelLoader::load(folder));
        // One id alone (its previous-boundary column is 0), and a full window of every kind of id.
        for (const QList<int> &ids : { QList<int> { 1 },
                 QList<int> { 1, 4, 9, 3, 17, 40, 5, 5, 12, 0, 30, 7, 8, 21, 14, 6, 9, 10, 33, 25, 3, 15, 19, 2 } }) {
            QStringList idTexts;
            for (const int id : ids)
                idTexts.append(QString::number(id));
            // The same file is reused for each run, which works because the script has exited
            // before it is read and the next run starts later.
            const QString output = dir.filePath(u"logits.f64"_s);
            QProcess reference;
            reference.start(u"/usr/bin/python3"_s,
                { test::testsSourceDir() + u"/DudodidIDE/reference/punctuation_network.py"_s, folder,
                    idTexts.join(u','), output });
            ASSERT_TRUE(reference.waitForFinished(120000));
            ASSERT_EQ(reference.exitCode(), 0) << reference.readAllStandardError().toStdString();
            QFile file(output);
            ASSERT_TRUE(file.open(QIODevice::ReadOnly));
            const QByteArray bytes = file.readAll();
            // The script's output is read as bare eight-byte doubles without any header, so the
            // element count comes from the file size alone.
            std::vector<double> expected(size_t(bytes.size()) / 8);
            std::memcpy(expected.data(), bytes.constData(), expected.size() * 8);

            const PunctuationNetwork::Logits logits = network.logits(ids);
            // The four heads are joined as post, pre, boundary, capitalization, the order in which
            // the script writes them. With 5, 2, 2 and 16 scores a position, one id gives 25
            // numbers and the window of 24 ids gives 600.
            std::vector<float> actual = logits.post;
            for (const std::vector<float> *part : { &logits.pre, &logits.boundary, &logits.capitalization })
                actual.insert(actual.end(), part->begin(), part->end());
            ASSERT_EQ(actual.size(), expected.size()) << bits;
            // Only the largest difference is kept, so a failure prints one number for the whole
            // run rather than hundreds.
            double worst = 0;
            for (size_t i = 0; i < actual.size(); ++i)
                worst = std::max(worst, std::abs(double(actual[i]) - expected[i]));
            EXPECT_LT(worst, 1e-3) << bits << "-bit, " << ids.size() << " ids";

            const int n = int(ids.size());
            // The expected labels come from the reference scores, not from the network's own, so
            // predict() is checked independently of logits().
            const PunctuationPredictions predictions = network.predict(ids);
            EXPECT_EQ(predictions.ids, ids);
            // Offsets into the joined scores are multiples of n: post starts at 0, pre at 5n,
            // boundary at 7n and capitalization at 9n. For 24 ids these are 0, 120, 168 and 216.
            EXPECT_EQ(predictions.post, firstLabels(expected, 0, n, 5));
            EXPECT_EQ(predictions.pre, firstLabels(expected, size_t(n) * 5, n, 2));
            const QList<int> boundary = firstLabels(expected, size_t(n) * 7, n, 2);
            const size_t capitals = size_t(n) * 9;
            for (int p = 0; p < n; ++p) {
                EXPECT_EQ(predictions.sentenceBoundary[p], boundary[p] != 0);
                // The sixteen capital flags of a position are not rivals as the other labels are.
                // A flag is set when its own score is above zero, so several characters of one
                // piece can be capitals.
                for (int c = 0; c < 16; ++c)
                    EXPECT_EQ(predictions.capitalizedCharacters[p][size_t(c)],
                        expected[capitals + size_t(p) * 16 + size_t(c)] > 0);
            }
        }
    }
}

// Writes a good checkpoint for each case, damages it in one way, and expects loading to throw a
// diagnostic error with the given code.
TEST(PunctuationModelLoaderTest, FoldersThatCannotRunAreRefused)
{
    QTemporaryDir dir;
    struct Case
    {
        const char *name;
        std::optional<int> bits;
        // Receives the folder after the checkpoint is written and changes it in place.
        std::function<void(const QString &)> spoil;
        QString code;
        // Only a part of the technical details that must occur in them, since some messages also
        // hold the temporary folder's path.
        QString details;
    };
    // Reads the configuration, lets the callback edit it and writes it back, so a case states only
    // its one change.
    const auto config = [](const QString &folder, const std::function<void(QJsonObject &)> &change) {
        QJsonObject object = readObject(folder + u"/mlx_config.json"_s);
        change(object);
        writeObject(folder + u"/mlx_config.json"_s, object);
    };
    const std::vector<Case> cases {
        { "no tokenizer", std::nullopt, [](const QString &f) { QFile::remove(f + u"/tokenizer.json"_s); },
            u"GMLX-RUNTIME-002"_s, u"model_directory="_s },
        { "quantization without its group size", 8,
            [&](const QString &f) {
                config(f, [](QJsonObject &o) {
                    // value() returns a copy, so the edited object has to be inserted again or the
                    // file would keep its group size.
                    QJsonObject q = o.value(u"quantization"_s).toObject();
                    q.remove(u"group_size"_s);
                    o.insert(u"quantization"_s, q);
                });
            },
            u"GMLX-RUNTIME-004"_s, u"operation=Punctuation model loading; underlying=directory="_s },
        { "configured layers' tensors missing", std::nullopt,
            [](const QString &f) {
                // One tensor is from an encoder layer and one from a decoder head; the message
                // must list both, not stop at the first.
                dropTensors(f, { u"layers.1.output.weight"_s, u"decoder.cap.1.weight"_s });
            },
            u"GMLX-RUNTIME-001"_s,
            u"Punctuation checkpoint is missing tensors: layers.1.output.weight, decoder.cap.1.weight"_s },
        { "packed weights without quantization", 8,
            [&](const QString &f) { config(f, [](QJsonObject &o) { o.remove(u"quantization"_s); }); },
            u"GMLX-RUNTIME-001"_s, u"is packed, but the configuration has no quantization"_s },
        { "no heads", std::nullopt,
            [&](const QString &f) { config(f, [](QJsonObject &o) { o.insert(u"num_attention_heads"_s, 0); }); },
            u"GMLX-RUNTIME-001"_s, u"sizes must be positive"_s },
        { "tensors narrower than the configuration", std::nullopt,
            [&](const QString &f) { config(f, [](QJsonObject &o) { o.insert(u"hidden_size"_s, 32); }); },
            u"GMLX-RUNTIME-001"_s,
            u"Punctuation tensor embeddings.word.weight has shape [41, 64]; expected [rows, 32]"_s },
        { "more positions than the table", std::nullopt,
            [&](const QString &f) { config(f, [](QJsonObject &o) { o.insert(u"max_length"_s, 25); }); },
            u"GMLX-RUNTIME-001"_s, u"fewer positions than its max_length of 25"_s },
        { "an unknown mode", 4,
            [&](const QString &f) {
                config(f, [](QJsonObject &o) {
                    QJsonObject q = o.value(u"quantization"_s).toObject();
                    // The bits and the group size stay as written, so the mode name alone must
                    // cause the refusal.
                    q.insert(u"mode"_s, u"mxfp4"_s);
                    o.insert(u"quantization"_s, q);
                });
            },
            u"GMLX-RUNTIME-001"_s, u"Punctuation quantization mxfp4 at 4 bits in groups of 32 cannot run here"_s },
    };
    int index = 0;
    for (const Case &c : cases) {
        // The running index gives each case a fresh folder, so damage from one cannot reach the
        // next.
        const QString folder = test::writePunctuationMicroModel(dir.filePath(QString::number(index++)), 3, c.bits);
        c.spoil(folder);
        try {
            PunctuationModelLoader::load(folder);
            // Reached only if load() returns. It records the failure without leaving the loop, so
            // the remaining cases still run.
            ADD_FAILURE() << c.name << ": loaded";
        } catch (const GraniteDiagnosticError &error) {
            EXPECT_EQ(error.diagnosticCode(), c.code) << c.name;
            // Missing details become an empty string, which contains none of the expected texts
            // and so fails here instead of throwing.
            EXPECT_TRUE(error.technicalDetails().value_or(QString()).contains(c.details))
                << c.name << ": " << error.technicalDetails().value_or(QString()).toStdString();
        }
    }
}

// Windows cut as the formatter cuts them, each id its text token's index.
QList<PunctuationPredictions> windowsOver(int n, int window, int overlap)
{
    // For 50 tokens, a window of 22 and an overlap of 15 the starts are 0, 7, 14, 21 and 28, which
    // makes five windows.
    QList<PunctuationPredictions> windows;
    for (int start = 0;;) {
        const int end = std::min(n, start + window);
        PunctuationPredictions w;
        // The markers at both ends get negative ids, which no text index can equal, so one that
        // survived merging would show up in the result.
        w.ids.append(-1);
        for (int index = start; index < end; ++index)
            w.ids.append(index);
        w.ids.append(-2);
        // The label lists must be as long as the ids, markers included, because they are parallel
        // lists with one entry a token.
        w.pre = w.post = QList<int>(w.ids.size(), 0);
        w.capitalizedCharacters.resize(w.ids.size());
        w.sentenceBoundary = QList<bool>(w.ids.size(), false);
        windows.append(w);
        // Stops as soon as a window reaches the end. Without this, 22 tokens with an overlap of 16
        // would get a second window that adds nothing new.
        if (start + window >= n)
            break;
        // The overlap must be smaller than the window, or the start would never move forward and
        // the loop would not end.
        start += window - overlap;
    }
    return windows;
}

TEST(PunctuationFormatterTest, MergedWindowsHoldEveryTextTokenOnce)
{
    // Tuples of token count, window, overlap and expected window count. They include an exact fit
    // (22), one token too many (23), no overlap, an odd overlap that cannot be halved evenly, and
    // a single token.
    for (const auto &[n, window, overlap, count] : { std::tuple { 22, 22, 16, 1 }, { 23, 22, 16, 2 }, { 50, 22, 0, 3 },
             { 50, 22, 15, 5 }, { 61, 22, 16, 8 }, { 1, 22, 21, 1 } }) {
        const QList<PunctuationPredictions> windows = windowsOver(n, window, overlap);
        EXPECT_EQ(windows.size(), count) << n << " / " << overlap;
        QList<int> expected;
        for (int index = 0; index < n; ++index)
            expected.append(index);
        // Since ids are text indexes, comparing with 0 to n - 1 finds a lost token, a doubled one,
        // a wrong order and a leftover marker at once.
        EXPECT_EQ(PunctuationFormatter::merged(windows, overlap).ids, expected) << n << " / " << overlap;
    }
}

// Feeds hand-labelled tokens to rebuiltSentences() and compares the sentences it spells.
TEST(PunctuationFormatterTest, LabelsSpellTheSentences)
{
    // The character U+2581 marks the start of a word, so piece 5, which lacks it, is joined to the
    // piece before.
    const QMap<int, QString> pieces { { 1, u"\u2581we"_s }, { 2, u"\u2581usa"_s }, { 3, u"\u2581"_s },
        { 4, u"\u2581cat"_s }, { 5, u"s"_s }, { 6, u"\u2581abcdefghijklmnopq"_s }, { 7, u"\u2581que"_s } };
    struct Token
    {
        int id;
        int pre = 0;
        int post = 0;
        // Character positions within the piece, the word marker being position 0. In piece 2,
        // positions 1, 2 and 3 are therefore u, s and a.
        QList<int> capitals = {};
        bool boundary = false;
    };
    const QList<int> all { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15 };
    // As the results show, post label 1 puts a full stop after each letter, 2 adds a full stop, 3
    // a comma and 4 a question mark, while pre label 1 puts an inverted question mark in front. A
    // lone marker's own full stop and boundary leave no trace. In the seventeen-letter piece the
    // marker uses one of the sixteen flags, so only A to O become capitals. Id 99 has no piece and
    // adds nothing.
    const std::vector<std::pair<QList<Token>, QStringList>> cases {
        { { { 1 }, { 2, 0, 1, { 1, 2, 3 } } }, { u"we U.S.A."_s } },
        { { { 3, 0, 2, {}, true }, { 4, 0, 3 }, { 3 }, { 1, 0, 4 } },
            { u"cat,  we?"_s } }, // the lone marker adds its own space
        { { { 4, 0, 0, { 1 }, true }, { 1 }, { 5, 0, 2 } }, { u"Cat"_s, u"wes."_s } },
        { { { 6, 0, 0, all } }, { u"ABCDEFGHIJKLMNOpq"_s } },
        { { { 7, 1, 4, { 1 } }, { 99 } }, { u"\u00bfQue?"_s } },
    };
    for (const auto &[tokens, sentences] : cases) {
        PunctuationPredictions merged;
        for (const Token &token : tokens) {
            merged.ids.append(token.id);
            merged.pre.append(token.pre);
            merged.post.append(token.post);
            std::array<bool, 16> flags {};
            for (const int c : token.capitals)
                flags[size_t(c)] = true;
            merged.capitalizedCharacters.append(flags);
            merged.sentenceBoundary.append(token.boundary);
        }
        EXPECT_EQ(PunctuationFormatter::rebuiltSentences(
                      merged, [&](int id) { return pieces.contains(id) ? std::optional(pieces[id]) : std::nullopt; }),
            sentences);
    }
}

TEST(PunctuationFormatterTest, OriginalWordsKeepTheirSpelling)
{
    // Where the formatted word has an unknown tag, the original's characters fill the hole and the
    // new punctuation stays. Without a tag the formatted word is taken as it is, even "hello," for
    // "Hello". For "X<unk>" the original comes back whole, with its small x.
    for (const auto &[original, formatted, chosen] : { std::tuple { u"r&d"_s, u"R<unk>D."_s, u"R&D."_s },
             { u"Hello"_s, u"hello,"_s, u"hello,"_s }, { u"café"_s, u"caf<unk>"_s, u"café"_s },
             { u"a&b"_s, u"¿A<UNK>b?"_s, u"¿A&b?"_s }, { u"x1"_s, u"X<unk>"_s, u"x1"_s } })
        EXPECT_EQ(PunctuationFormatter::preserveOriginalWord(original, formatted), chosen) << original.toStdString();

    // Any run of white space separates words. The ranges are half-open word indexes: "We go."
    // covers words 0 and 1 and is written as 0, 2.
    const PunctuationFormattingResult mapped
        = PunctuationFormatter::preservingOriginalWords(u" we\tgo \nhome "_s, { u"We go."_s, u"Home."_s });
    EXPECT_EQ(mapped,
        (PunctuationFormattingResult { u"We go. Home."_s, { u"We go."_s, u"Home."_s }, { { 0, 2 }, { 2, 3 } } }));
    // Two formatted words cannot be matched with three original ones, so the original words return
    // as one sentence, joined by single spaces.
    const PunctuationFormattingResult dropped
        = PunctuationFormatter::preservingOriginalWords(u"we  go home"_s, { u"We go."_s });
    EXPECT_EQ(dropped, (PunctuationFormattingResult { u"we go home"_s, { u"we go home"_s }, { { 0, 3 } } }));
}

// Covers the formatter from the runtime that loads it to the final text, including the calls it
// must refuse.
TEST(PunctuationFormatterTest, FormatsThroughTheModelWindowByWindow)
{
    QTemporaryDir dir;
    const QString folder = test::writePunctuationMicroModel(dir.filePath(u"m"_s), 5, 8, 64);
    // The platform's runtime builds the formatter the app holds.
    const std::unique_ptr<GraniteTranscriptFormatter> formatter
        = GraniteModelRuntime::platformDefault()->loadFormatter(folder);
    ASSERT_TRUE(formatter);
    EXPECT_EQ(formatter->formatterInfo(),
        (GraniteTranscriptFormatterInfo { u"bert-punctuation-capitalization-segmentation"_s, u"q8"_s, 8 }));
    // The cast is unchecked and relies on the runtime having built a PunctuationFormatter. It is
    // needed to reach the overload that takes an overlap.
    auto &punctuation = static_cast<PunctuationFormatter &>(*formatter);

    QList<GraniteOperationProgress> reports;
    const auto record = [&](const GraniteOperationProgress &progress) { reports.append(progress); };
    // Empty text is answered before the overlap is looked at: -1 is accepted here but refused
    // below for real text. Progress still begins and completes.
    EXPECT_EQ(punctuation.format(QString(), -1, nullptr, record), PunctuationFormattingResult {});
    EXPECT_EQ(reports,
        (QList<GraniteOperationProgress> {
            { GraniteOperationPhase::formatting, 0, u"Restoring punctuation and capitalization"_s },
            { GraniteOperationPhase::complete, 1, u"Formatting complete"_s } }));

    // The two values just outside the permitted range. An overlap of 22 would equal the window and
    // leave no step forward.
    for (const int overlap : { -1, 22 }) {
        try {
            punctuation.format(u"the cat"_s, overlap, nullptr, {});
            ADD_FAILURE() << overlap;
        } catch (const GraniteRecognizerError &error) {
            EXPECT_EQ(error.technicalDetails(), u"Punctuation overlap must be in 0..<22; received %1."_s.arg(overlap));
        }
    }
    GraniteCancellationToken cancelled;
    // The token is cancelled before the call, so the formatter has to notice it by itself and
    // throw rather than return a result.
    cancelled.cancel();
    try {
        formatter->format(u"the cat"_s, &cancelled, {});
        ADD_FAILURE() << "not cancelled";
    } catch (const GraniteOperationError &error) {
        EXPECT_EQ(error.kind(), GraniteOperationError::Kind::cancelled);
        EXPECT_EQ(error.operation(), u"Text formatting"_s);
    }

    // 23 tokens: two windows; the words come back as written, in order.
    QStringList words;
    for (int index = 0; index < 23; ++index)
        words.append(index % 3 == 0 ? u"The"_s : index % 3 == 1 ? u"cat"_s : u"sat"_s);
    reports.clear();
    const PunctuationFormattingResult result = formatter->format(words.join(u' '), nullptr, record);
    // One report at the start, one for each of the two windows, and one at completion.
    ASSERT_EQ(reports.size(), 4);
    // The fraction is the share of tokens covered when the window is done: 22 of 23 after the
    // first, all of them after the second.
    EXPECT_EQ(reports[1],
        (GraniteOperationProgress { GraniteOperationPhase::formatting, 22.0 / 23, u"Formatting token window 1"_s }));
    EXPECT_EQ(reports[2],
        (GraniteOperationProgress { GraniteOperationPhase::formatting, 1, u"Formatting token window 2"_s }));
    EXPECT_EQ(reports[3].phase, GraniteOperationPhase::complete);
    EXPECT_EQ(result.text, result.sentences.join(u' '));
    const QStringList formatted = result.text.split(u' ');
    ASSERT_EQ(formatted.size(), words.size()) << result.text.toStdString();
    for (qsizetype index = 0; index < words.size(); ++index) {
        QString letters = formatted[index];
        // The labels this small model picks are not fixed by the test, so punctuation and case are
        // taken away and only the letters compared.
        letters.remove(QRegularExpression(u"[^A-Za-z]"_s));
        EXPECT_EQ(letters.toLower(), words[index].toLower());
    }
    // The last range must end at 23, the word count. The check for an empty list comes first
    // because last() may not be called on one.
    EXPECT_EQ(result.sentenceWordRanges.isEmpty() ? 0 : result.sentenceWordRanges.last().second, 23);
    // The same call again gives the same text: nothing is kept between calls.
    EXPECT_EQ(formatter->format(words.join(u' '), nullptr, {}), result);
    EXPECT_EQ(punctuation.format(words.join(u' '), PunctuationFormatter::defaultOverlap), result);
}

// Checks how a formatting result changes a transcription, then how the formatter's description
// passes through JSON.
TEST(PunctuationFormatterTest, TranscriptionsTakeTheFormattedText)
{
    const GraniteTranscription raw = GraniteTranscription::make(u"we go"_s, std::nullopt, std::nullopt,
        { { 4, u" we"_s, 0, 0.2 } }, { { u"we"_s, 0, 0.3 }, { u"go"_s, 0.3, 0.6 } }, 0.6, u"/m"_s);
    // Two formatted words match the two timed words, so these take the new spelling and keep their
    // times. The earlier text moves to the second field.
    const GraniteTranscription two
        = raw.applyingFormatting(PunctuationFormattingResult::make(u"We go."_s, { u"We go."_s }));
    EXPECT_EQ(two,
        GraniteTranscription::make(u"We go."_s, u"we go"_s, u"We go."_s, raw.tokens,
            { { u"We"_s, 0, 0.3 }, { u"go."_s, 0.3, 0.6 } }, 0.6, u"/m"_s));
    // Three words cannot be matched with two timed ones, so the timed words stay as they were
    // while the text still changes.
    const GraniteTranscription three = raw.applyingFormatting(PunctuationFormattingResult::make(u"We, go now."_s, {}));
    EXPECT_EQ(three.words, raw.words);
    EXPECT_EQ(three.formattedText, u"We, go now."_s);
    EXPECT_EQ(three.text, u"We, go now."_s);

    const GraniteTranscriptFormatterInfo plain { u"bert"_s, u"float16"_s, std::nullopt };
    // Absent bits leave the key out instead of writing null. Reading accepts both forms, as the
    // next check shows.
    EXPECT_EQ(plain.toJson().keys(), (QStringList { u"architecture"_s, u"precision"_s }));
    QJsonObject withNull = plain.toJson();
    withNull.insert(u"quantizationBits"_s, QJsonValue::Null);
    EXPECT_EQ(GraniteTranscriptFormatterInfo::fromJson(withNull), plain);
    EXPECT_NE(GraniteTranscriptFormatterInfo::fromJson(QJsonObject {
                  { u"architecture"_s, u"bert"_s }, { u"precision"_s, u"float16"_s }, { u"quantizationBits"_s, 8 } }),
        plain);
    EXPECT_EQ(GraniteTranscriptFormatterInfo::fromJson(QJsonObject { { u"architecture"_s, u"bert"_s } }), std::nullopt);
}

} // namespace
} // namespace velmora
