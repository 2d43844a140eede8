/*
 * Turns raw recognised text into punctuated, cased sentences and copies such a result onto a
 * transcription. A format call lower-cases and tokenizes the text, cuts the ids into overlapping
 * windows, runs the network on each and merges the labels into one stream. The stream is spelled
 * out as sentences, which are then laid word by word over the original text, so the model can
 * change case and punctuation but not letters or digits. The public constructors end in the
 * private one, which builds tokenizer, network and thread pool from one loaded artifact that
 * format afterwards only reads.
 */
#include "DudodidIDE/GraniteTranscriptFormatter.h"

#include "DudodidIDE/GraniteCancellationToken.h"
#include "DudodidIDE/GraniteJson.h"
#include "DudodidIDE/GraniteModel.h"
#include "DudodidIDE/GraniteTokenizer.h"
#include "Platform/Async/Errors.h"
#include "Platform/Compute/ComputeThreadPool.h"

#include <QJsonValue>
#include <QTextBoundaryFinder>

#include <algorithm>
#include <limits>

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

// Each window is sent as begin id, text ids, end id. PunctuationModelLoader::load demands at least
// 3 word rows, so ids 1 and 2 exist in each model it accepts.
constexpr int beginID = 1;
constexpr int endID = 2;
const QString formattingOperation = u"Text formatting"_s;

// Pieces between Unicode white space, line breaks included; no empty ones.
QStringList whitespaceWords(const QString &text)
{
    QStringList words;
    QString current;
    for (const QChar character : text) {
        if (character.isSpace()) {
            if (!current.isEmpty())
                words.append(std::exchange(current, QString()));
        } else {
            current.append(character);
        }
    }
    // A text that does not end in white space still has its last word pending here.
    if (!current.isEmpty())
        words.append(current);
    return words;
}

// Splits into user-perceived characters, so a letter and its combining accent stay together and
// take one capitalization flag between them. Empty text gives an empty list.
QStringList graphemes(const QString &text)
{
    QStringList clusters;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype start = 0;
    while (finder.toNextBoundary() != -1) {
        const qsizetype end = finder.position();
        clusters.append(text.mid(start, end - start));
        start = end;
    }
    return clusters;
}

// Each range starts where the one before ended: "Hi there." and "Ok." give {0, 2} and {2, 3}. A
// sentence without words gets an empty range.
QList<std::pair<int, int>> rangesOf(const QStringList &sentences)
{
    QList<std::pair<int, int>> ranges;
    int start = 0;
    for (const QString &sentence : sentences) {
        const int end = start + int(whitespaceWords(sentence).size());
        ranges.append({ start, end });
        start = end;
    }
    return ranges;
}

// The letters and digits of a word as whole code points, so characters beyond 16 bits are not
// split into surrogates. Punctuation and symbols are left out, which makes "don't" and "dont"
// compare equal.
QList<char32_t> lexical(const QString &word)
{
    QList<char32_t> characters;
    for (const char32_t c : word.toUcs4()) {
        if (QChar::isLetterOrNumber(c))
            characters.append(c);
    }
    return characters;
}

// The second test catches cased characters outside the uppercase letter category, such as the
// Roman numeral Ⅳ. A digit is its own upper and lower form, so it counts as not upper.
bool isUpper(char32_t c)
{
    return QChar::isUpper(c) || (QChar::toUpper(c) == c && QChar::toLower(c) != c);
}

// An empty handler is allowed here; calling an empty std::function would throw.
void report(const GraniteTranscriptFormatter::ProgressHandler &handler, GraniteOperationPhase phase, double fraction,
    const QString &message)
{
    if (handler)
        handler(GraniteOperationProgress(phase, fraction, message));
}

void checkCancellation(const GraniteCancellationToken *token)
{
    if (token)
        token->checkCancellation(formattingOperation);
}

} // namespace

// An unquantized model leaves the key out instead of writing null; fromJson reads both forms as no
// value.
QJsonObject GraniteTranscriptFormatterInfo::toJson() const
{
    QJsonObject object { { u"architecture"_s, architecture }, { u"precision"_s, precision } };
    if (quantizationBits)
        object.insert(u"quantizationBits"_s, *quantizationBits);
    return object;
}

std::optional<GraniteTranscriptFormatterInfo> GraniteTranscriptFormatterInfo::fromJson(const QJsonObject &object)
{
    const QJsonValue architecture = object.value(u"architecture"_s);
    const QJsonValue precision = object.value(u"precision"_s);
    if (!architecture.isString() || !precision.isString())
        return std::nullopt;
    GraniteTranscriptFormatterInfo info { architecture.toString(), precision.toString(), std::nullopt };
    const QJsonValue bits = object.value(u"quantizationBits"_s);
    // Bits that are present but no int reject the whole object, so a damaged entry is not taken
    // for an unquantized model.
    if (!bits.isUndefined() && !bits.isNull()) {
        info.quantizationBits = granite_json::integer<int>(bits);
        if (!info.quantizationBits)
            return std::nullopt;
    }
    return info;
}

PunctuationFormattingResult PunctuationFormattingResult::make(
    QString text, QStringList sentences, std::optional<QList<std::pair<int, int>>> sentenceWordRanges)
{
    // Has to come before the moves below, because rangesOf still reads the sentences.
    QList<std::pair<int, int>> ranges = sentenceWordRanges ? std::move(*sentenceWordRanges) : rangesOf(sentences);
    return { std::move(text), std::move(sentences), std::move(ranges) };
}

// The formatted text is taken over in any case, but word entries get a new spelling by index only
// when both sides have the same number of words. With unequal counts a spelling could land on a
// neighbour's entry, so the old word texts stay.
GraniteTranscription GraniteTranscription::applyingFormatting(const PunctuationFormattingResult &result) const
{
    const QStringList pieces = whitespaceWords(result.text);
    QList<GraniteWord> formattedWords = words;
    if (pieces.size() == words.size()) {
        for (qsizetype index = 0; index < pieces.size(); ++index)
            formattedWords[index].text = pieces[index];
    }
    return make(result.text, rawText, result.text, tokens, std::move(formattedWords), duration, model);
}

GraniteTranscriptFormatter::~GraniteTranscriptFormatter() = default;

PunctuationFormatter::PunctuationFormatter(const QString &modelFolder, int threads)
    : PunctuationFormatter(PunctuationModelLoader::load(modelFolder), threads)
{ }

PunctuationFormatter::PunctuationFormatter(const QString &modelSource, const GraniteModelStorage &storage,
    const std::optional<QString> &hfToken, const PunctuationModelLoader::DownloadProgressHandler &progressHandler,
    const GraniteCancellationToken *cancellationToken)
    : PunctuationFormatter(
        PunctuationModelLoader::load(modelSource, storage, hfToken, progressHandler, cancellationToken), 0)
{ }

PunctuationFormatter::PunctuationFormatter(const QString &modelSource, const GraniteModelStorage &storage,
    const std::optional<QString> &hfToken, const PunctuationModelLoader::DownloadProgressHandler &progressHandler,
    const GraniteCancellationToken *cancellationToken, const GraniteHubConnection &hub, int threads)
    : PunctuationFormatter(
        PunctuationModelLoader::load(modelSource, storage, hfToken, progressHandler, cancellationToken, hub), threads)
{ }

// The artifact is moved into the member first, so everything below must read m_artifact and not
// the emptied parameter.
PunctuationFormatter::PunctuationFormatter(PunctuationModelArtifact artifact, int threads)
    : m_artifact(std::move(artifact))
{
    // Diagnostic errors pass through unchanged; any other exception is wrapped together with the
    // model folder, so the caller learns which model failed.
    try {
        m_tokenizer = std::make_unique<GraniteTokenizer>(m_artifact.directory);
    } catch (const GraniteDiagnosticError &) {
        throw;
    } catch (...) {
        throw GraniteOperationError::underlying(u"GMLX-RUNTIME-006"_s, u"Punctuation tokenizer loading"_s,
            u"directory="_s + m_artifact.directory + u"; error="_s + errorDescription(std::current_exception()));
    }
    m_network = std::make_unique<PunctuationNetwork>(m_artifact);
    m_pool = std::make_unique<compute::ComputeThreadPool>(
        threads > 0 ? threads : compute::ComputeThreadPool::hardwareThreads());
    // Every page of every weight read once now, so the first window does not wait on the disk.
    unsigned char touched = 0;
    for (const TensorView &view : m_artifact.weights) {
        for (qint64 offset = 0; offset < view.byteCount; offset += 4096)
            touched ^= static_cast<unsigned char>(view.data[offset]);
    }
    // The volatile write gives the xor a use, so the optimizer cannot drop the reads above.
    [[maybe_unused]] volatile unsigned char sink = touched;
}

// Defined here because the header only forward-declares GraniteTokenizer, and unique_ptr needs the
// complete type to delete it.
PunctuationFormatter::~PunctuationFormatter() = default;

GraniteTranscriptFormatterInfo PunctuationFormatter::formatterInfo() const
{
    const PunctuationModelConfiguration &c = m_artifact.configuration;
    return { c.architecture, c.precision,
        c.quantization ? std::optional<int>(c.quantization->bits) : std::optional<int>() };
}

// Needs a window larger than defaultOverlap: a model with a maxLength of 18 or less throws here
// for a text with tokens.
PunctuationFormattingResult PunctuationFormatter::format(
    const QString &text, const GraniteCancellationToken *cancellationToken, const ProgressHandler &progressHandler)
{
    return format(text, defaultOverlap, cancellationToken, progressHandler);
}

// Windows run one after another, with cancellation checked before each and again before the words
// are mapped back, so a prediction already running is finished first. The progress fraction is the
// share of tokens covered; it reaches 1 with the last window while the phase is still formatting.
PunctuationFormattingResult PunctuationFormatter::format(const QString &text, int overlap,
    const GraniteCancellationToken *cancellationToken, const ProgressHandler &progressHandler) const
{
    checkCancellation(cancellationToken);
    report(progressHandler, GraniteOperationPhase::formatting, 0, u"Restoring punctuation and capitalization"_s);
    QList<int> tokens;
    // The case comes from the model's flags, not from the input. Ids that do not fit an int are
    // clamped to -1 or the largest int, which the network's range check rejects; a plain cast
    // could wrap to a valid but wrong id.
    for (const GraniteTokenizer::Token &token : m_tokenizer->encode(text.toLower()))
        tokens.append(int(std::clamp<std::int64_t>(token.id, -1, std::numeric_limits<int>::max())));
    const qsizetype n = tokens.size();
    if (n == 0) {
        report(progressHandler, GraniteOperationPhase::complete, 1, u"Formatting complete"_s);
        return {};
    }
    const int window = m_artifact.configuration.maxLength - 2;
    // Keeps the stride at 1 or more; otherwise the window loop would not advance.
    if (overlap < 0 || overlap >= window)
        throw GraniteRecognizerError::unsupportedConfiguration(
            u"Punctuation overlap must be in 0..<%1; received %2."_s.arg(window).arg(overlap));
    const qsizetype stride = window - overlap;
    QList<PunctuationPredictions> windows;
    // With a maxLength of 256 and an overlap of 16 the window is 254 and the stride 238, so 500
    // tokens are cut into 0..<254, 238..<492 and 476..<500.
    for (qsizetype start = 0;;) {
        checkCancellation(cancellationToken);
        const qsizetype end = std::min(n, start + window);
        QList<int> ids { beginID };
        ids.append(tokens.mid(start, end - start));
        ids.append(endID);
        windows.append(m_network->predict(ids, m_pool.get()));
        report(progressHandler, GraniteOperationPhase::formatting, double(end) / double(n),
            u"Formatting token window "_s + QString::number(windows.size()));
        // Stopping at the first window that reaches the end avoids another one made only of tokens
        // already seen. It also leaves a later last window with more than overlap tokens, so
        // merged has some to keep.
        if (start + window >= n)
            break;
        start += stride;
        if (start >= n)
            break;
    }
    const QStringList sentences
        = rebuiltSentences(merged(windows, overlap), [this](int id) { return m_tokenizer->tokenText(id); });
    checkCancellation(cancellationToken);
    PunctuationFormattingResult result = preservingOriginalWords(text, sentences);
    report(progressHandler, GraniteOperationPhase::complete, 1, u"Formatting complete"_s);
    return result;
}

PunctuationFormattingResult PunctuationFormatter::format(const QString &text, int overlap) const
{
    return format(text, overlap, nullptr, {});
}

// Tokens near a window's edge have little context on one side, so each shared stretch is split
// between its two windows. With an overlap of 16 the earlier window drops its last 8 text tokens
// and the later one its first 8; with 5 they drop 2 and 3. The windows must be cut with this same
// overlap, or tokens would be lost or doubled.
PunctuationPredictions PunctuationFormatter::merged(const QList<PunctuationPredictions> &windows, int overlap)
{
    PunctuationPredictions stream;
    for (qsizetype index = 0; index < windows.size(); ++index) {
        const PunctuationPredictions &w = windows[index];
        const qsizetype m = w.ids.size();
        // Index 0 and index m - 1 hold the begin and end ids, hence the 1 added here and taken off
        // below. The rounding up here and down there always adds up to the whole overlap.
        const qsizetype first = index == 0 ? 1 : 1 + (overlap + 1) / 2;
        const qsizetype end = index + 1 == windows.size() ? m - 1 : m - 1 - overlap / 2;
        for (qsizetype p = first; p < end; ++p) {
            stream.ids.append(w.ids[p]);
            stream.pre.append(w.pre[p]);
            stream.post.append(w.post[p]);
            stream.capitalizedCharacters.append(w.capitalizedCharacters[p]);
            stream.sentenceBoundary.append(w.sentenceBoundary[p]);
        }
    }
    return stream;
}

QStringList PunctuationFormatter::rebuiltSentences(
    const PunctuationPredictions &merged, const std::function<std::optional<QString>(int)> &tokenText)
{
    QStringList sentences;
    QString sentence;
    for (qsizetype p = 0; p < merged.ids.size(); ++p) {
        // An id without text becomes an empty list and is skipped below together with its labels,
        // its sentence boundary included.
        const QStringList characters = graphemes(tokenText(merged.ids[p]).value_or(QString()));
        qsizetype start = 0;
        // The mark becomes a space, except at the start of a sentence. It still occupies index 0
        // of the piece, so the flags for the letters of "▁us" are 1 and 2.
        if (!characters.isEmpty() && characters.first() == u"\u2581"_s) {
            if (!sentence.isEmpty())
                sentence += u' ';
            start = 1;
        }
        if (start >= characters.size())
            continue;
        if (merged.pre[p] == 1)
            sentence += u"\u00bf"_s;
        const int post = merged.post[p];
        // Label 1 puts a full stop after every character, as in an abbreviation: "▁us" with both
        // letters flagged becomes "U.S.". Labels 2, 3 and 4 add ".", "," or "?" after the last
        // character only, and other labels add nothing. Characters beyond the flag count keep
        // their case.
        for (qsizetype c = start; c < characters.size(); ++c) {
            const bool upper = c < punctuationCapitalizationFlags && merged.capitalizedCharacters[p][size_t(c)];
            sentence += upper ? characters[c].toUpper() : characters[c];
            if (post == 1)
                sentence += u'.';
            else if (c + 1 == characters.size() && post >= 2 && post <= 4)
                sentence += QStringList { u"."_s, u","_s, u"?"_s }[post - 2];
        }
        if (merged.sentenceBoundary[p])
            sentences.append(std::exchange(sentence, QString()));
    }
    // Text after the last boundary label still forms a sentence.
    if (!sentence.isEmpty())
        sentences.append(sentence);
    return sentences;
}

PunctuationFormattingResult PunctuationFormatter::preservingOriginalWords(
    const QString &originalText, const QStringList &formattedSentences)
{
    const QStringList originals = whitespaceWords(originalText);
    QList<QStringList> sentenceWords;
    qsizetype total = 0;
    for (const QString &sentence : formattedSentences) {
        sentenceWords.append(whitespaceWords(sentence));
        total += sentenceWords.last().size();
    }
    // Words are matched by position alone, so one word more or less would shift all that follow.
    // The original words then come back as a single sentence, with single spaces between them; an
    // empty original gives no sentences.
    if (total != originals.size()) {
        const QString joined = originals.join(u' ');
        return PunctuationFormattingResult::make(joined, originals.isEmpty() ? QStringList() : QStringList { joined });
    }
    QStringList sentences;
    // Runs on across sentences; the equal totals checked above keep it inside the originals.
    qsizetype next = 0;
    for (const QStringList &words : sentenceWords) {
        QStringList chosen;
        for (const QString &word : words)
            chosen.append(preserveOriginalWord(originals[next++], word));
        sentences.append(chosen.join(u' '));
    }
    return PunctuationFormattingResult::make(sentences.join(u' '), sentences);
}

// Accepts the formatted word only if it has the same letters and digits as the original, ignoring
// case; otherwise the original is returned. An unknown-token mark is cut out before comparing. If
// it stood for a symbol, the word is rebuilt from the original: "a§b" with "A<unk>b." gives
// "A§b.". If it stood for a letter, the counts differ and the original stays.
QString PunctuationFormatter::preserveOriginalWord(const QString &original, const QString &formatted)
{
    QString cleaned = formatted;
    cleaned.remove(u"<unk>"_s, Qt::CaseInsensitive);
    const QList<char32_t> originalLetters = lexical(original);
    const QList<char32_t> cleanedLetters = lexical(cleaned);
    if (originalLetters.size() != cleanedLetters.size())
        return original;
    for (qsizetype i = 0; i < originalLetters.size(); ++i) {
        if (QChar::toLower(originalLetters[i]) != QChar::toLower(cleanedLetters[i]))
            return original;
    }
    if (!formatted.contains(u"<unk>"_s, Qt::CaseInsensitive))
        return formatted;
    QString rebuilt;
    qsizetype index = 0;
    // Symbols come from the original and case from the cleaned word. The index stays in range
    // because both words have equally many letters and digits.
    for (const char32_t c : original.toUcs4()) {
        const QString character = QString::fromUcs4(&c, 1);
        if (!QChar::isLetterOrNumber(c))
            rebuilt += character;
        else
            rebuilt += isUpper(cleanedLetters[index++]) ? character.toUpper() : character.toLower();
    }
    // The model's marks at either end are not letters, so the loop above did not carry them over.
    // They are added only where the original does not already have them.
    if (cleaned.startsWith(u"\u00bf"_s) && !rebuilt.startsWith(u"\u00bf"_s))
        rebuilt.prepend(u"\u00bf"_s);
    if (!cleaned.isEmpty()) {
        const QChar last = cleaned.back();
        if ((last == u'.' || last == u',' || last == u'?') && (rebuilt.isEmpty() || rebuilt.back() != last))
            rebuilt += last;
    }
    return rebuilt;
}

// Leaves the hub to the loader, which uses the standard connection; both overloads run with one
// thread per hardware thread.
std::unique_ptr<GraniteTranscriptFormatter> GraniteTranscriptFormatterFactory::load(const QString &modelSource,
    const GraniteModelStorage &storage, const std::optional<QString> &hfToken,
    const PunctuationModelLoader::DownloadProgressHandler &progressHandler,
    const GraniteCancellationToken *cancellationToken)
{
    return std::make_unique<PunctuationFormatter>(modelSource, storage, hfToken, progressHandler, cancellationToken);
}

std::unique_ptr<GraniteTranscriptFormatter> GraniteTranscriptFormatterFactory::load(const QString &modelSource,
    const GraniteModelStorage &storage, const std::optional<QString> &hfToken,
    const PunctuationModelLoader::DownloadProgressHandler &progressHandler,
    const GraniteCancellationToken *cancellationToken, const GraniteHubConnection &hub)
{
    return std::make_unique<PunctuationFormatter>(
        modelSource, storage, hfToken, progressHandler, cancellationToken, hub);
}

} // namespace velmora
