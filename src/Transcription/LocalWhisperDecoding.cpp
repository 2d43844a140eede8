// The decoding side of the on-device Whisper engine: one chunk in, one line out, with the
// Core ML recovery, the segment gates, repeat folding and the automatic-language decisions.
#include "Transcription/LocalWhisperTranscription.h"

#include "Config/Config.h"
#include "Config/Log.h"
#include "Platform/Async/Clock.h"
#include "Platform/Settings/UserDefaults.h"
#include "Platform/Text/UnicodeText.h"
#include "Transcription/SpeechQualityMonitor.h"
#include "Transcription/TranscriptArtifacts.h"
#include "Transcription/TranscriptDeduplicator.h"

#include <QRegularExpression>
#include <QScopeGuard>

#include <cmath>

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

constexpr qsizetype minimumDecodedSamples = 4801; // more than 0.3 s at 16 kHz
// The most of a silence left out before a chunk that its left context ends in, however long the
// stream was silent: the decoder parts its segments there. A chunk that follows the last at once
// is heard as spoken, nothing put between: a cut in a pause keeps its pause, and one in speech
// must not hear a silence inside a word.
constexpr qsizetype bridgedPause = 16000;
// After a longer silence a chunk hears nothing before it.
constexpr qsizetype longestBridgedGap = 30 * 16000;
// The most audio a decode whose context opens where the last one's did may hold. With up to 26 s
// base's decode ended at the given text more often (the chunk's words then sampled again with the
// context); with 18 s it misheard more of the gate's minute of one voice.
constexpr qsizetype longestSharedWindow = 22 * 16000;
// How many of the last chunk's own words, up to the last one both heard alike, a chunk opens with
// when the last chunk's cut was heard otherwise: enough for the stitch to find the seam.
constexpr qsizetype seamAnchorWords = 3;

QString plainWord(const QString &word)
{
    QString letters;
    for (const QChar c : word)
        if (c.isLetterOrNumber())
            letters.append(c.toLower());
    return letters;
}

// Where a decode's first words (`decoded`, with the word counts at which its segments end) are
// its left context's: where the best alignment of the text the context's chunks were heard as
// (`previous`, whose opening the context may lack) ends in the decode, a match scoring 2 and a
// word heard differently, missed or added -1. Of equally good ends, one where a segment ends:
// the context's last words heard otherwise are still the context's. None when no word of
// `previous` is found there. The decoder's segment times can't say it: on base they are seconds
// off, and a segment often spans the pause.
struct ContextAlignment
{
    qsizetype decodedWords = 0; // of the decode, the context's
    // The last word both heard alike: its place in `previous` split at spaces and in the decode.
    qsizetype agreedPrevious = 0, agreedDecoded = 0;
};

std::optional<ContextAlignment> contextAlignment(
    const QString &previous, const QStringList &decoded, const QList<qsizetype> &segmentEnds)
{
    QStringList p;
    QList<qsizetype> pAt; // each plain word's place among the previous text's words
    const QStringList previousWords = previous.split(u' ', Qt::SkipEmptyParts);
    for (qsizetype k = 0; k < previousWords.size(); ++k)
        if (QString plain = plainWord(previousWords[k]); !plain.isEmpty()) {
            p.append(std::move(plain));
            pAt.append(k);
        }
    QStringList d;
    for (const QString &word : decoded)
        d.append(plainWord(word));
    if (p.isEmpty() || d.isEmpty())
        return std::nullopt;
    // Score and matches of the best alignment of p[..i) (any opening skipped) with d[..j).
    const qsizetype columns = d.size() + 1;
    std::vector<int> score(size_t((p.size() + 1) * columns)), matches(score.size());
    const auto at = [columns](qsizetype i, qsizetype j) { return size_t(i * columns + j); };
    const auto same = [&](qsizetype i, qsizetype j) { return !d[j - 1].isEmpty() && p[i - 1] == d[j - 1]; };
    for (qsizetype j = 0; j < columns; ++j)
        score[at(0, j)] = -int(j);
    for (qsizetype i = 1; i <= p.size(); ++i)
        for (qsizetype j = 1; j < columns; ++j) {
            int best = score[at(i - 1, j - 1)] + (same(i, j) ? 2 : -1);
            int found = matches[at(i - 1, j - 1)] + (same(i, j) ? 1 : 0);
            if (score[at(i - 1, j)] - 1 > best) {
                best = score[at(i - 1, j)] - 1;
                found = matches[at(i - 1, j)];
            }
            if (score[at(i, j - 1)] - 1 > best) {
                best = score[at(i, j - 1)] - 1;
                found = matches[at(i, j - 1)];
            }
            score[at(i, j)] = best;
            matches[at(i, j)] = found;
        }
    const qsizetype last = p.size();
    qsizetype end = 0;
    for (qsizetype j = 1; j < columns; ++j) {
        const int here = score[at(last, j)], best = score[at(last, end)];
        if (here > best || (here == best && segmentEnds.contains(j) && !segmentEnds.contains(end)))
            end = j;
    }
    if (end == 0 || matches[at(last, end)] == 0)
        return std::nullopt;
    // Back along the alignment, each step taken as the scores above chose it, to its last match.
    ContextAlignment alignment { end };
    for (qsizetype i = last, j = end; i > 0 && j > 0;) {
        const int diagonal = score[at(i - 1, j - 1)] + (same(i, j) ? 2 : -1);
        const int up = score[at(i - 1, j)] - 1;
        if (diagonal >= up && diagonal >= score[at(i, j - 1)] - 1) {
            if (same(i, j)) {
                alignment.agreedPrevious = pAt[i - 1];
                alignment.agreedDecoded = j - 1;
                return alignment;
            }
            --i;
            --j;
        } else if (up >= score[at(i, j - 1)] - 1) {
            --i;
        } else {
            --j;
        }
    }
    return std::nullopt;
}

QRegularExpression caseInsensitive(const QString &pattern)
{
    return QRegularExpression(
        pattern, QRegularExpression::CaseInsensitiveOption | QRegularExpression::UseUnicodePropertiesOption);
}

const QRegularExpression &stockClosingPattern()
{
    static const QRegularExpression expression = caseInsensitive(
        u"^\\s*(?:thanks?(?:\\s+(?:you|a\\s+lot|so\\s+much))?(?:\\s+for\\s+(?:watching|listening|everything))?|"
        u"thank\\s+you(?:\\s+(?:very|so)\\s+much)?|bye(?:\\s*bye)?|you'?re\\s+welcome|спасибо(?:\\s+(?:вам|большое))?|"
        u"пока(?:\\s*пока)?)\\s*[.!…]*\\s*$"_s);
    return expression;
}

const QRegularExpression &englishStockPattern()
{
    static const QRegularExpression expression = caseInsensitive(
        u"^\\s*(?:thanks?(?:\\s+(?:you|a\\s+lot|so\\s+much))?(?:\\s+for\\s+(?:watching|listening|everything))?|"
        u"thank\\s+you(?:\\s+(?:very|so)\\s+much)?|bye(?:\\s*bye)?|damn|you'?re\\s+welcome)\\s*[.!…]*\\s*$"_s);
    return expression;
}

// How sure the decoder was of this segment's own words. Its window's mean also counts the
// timestamps and every other sentence of the window, so one doubtful sentence would sink the
// right ones beside it.
float segmentLogProb(const WhisperSegment &segment)
{
    return segment.textLogprob.value_or(segment.avgLogprob);
}

// A segment is no speech only when its window's no-speech probability is high and its own words
// are doubtful too, as the decoder's silent-window rule judges a window: a half-minute heard word
// for word (own log-probability -0.03 to -0.12) under steady noise reads 0.63 on small's padded
// window. On a window fitted to the chunk right speech reads higher still (on base a sentence alone
// scores 0.85 with 1 s of silence after it, 0.58 with 3 s, 0.24 in 30 s; silence and noise 0.75 to
// 0.93 throughout).
constexpr float sureLogProb = -0.5f;

bool wordsAreSure(const WhisperSegment &segment)
{
    return segmentLogProb(segment) >= sureLogProb;
}

bool spokenInEnglish(const QString &language)
{
    const QString base = text::lowercased(language).section(u'-', 0, 0);
    return base.isEmpty() || base == u"en"_s;
}

// Outside English right words read less sure, and a window fitted to the chunk still reads a high
// no-speech probability under them: on base a sentence heard with one word wrong, its own words at
// -0.59, read 0.52 and 0.66. No other decode of German, French and Spanish sentences, noise, tones,
// silence, breathing or speech heard wrong, on base or small, read above 0.5 with its words from
// -0.75 to -0.5.
constexpr float fairLogProb = -0.75f;

float noSpeechCeiling(const WhisperSegment &segment, const QString &language)
{
    if (wordsAreSure(segment))
        return 1.0f;
    if (segment.fittedWindow && segmentLogProb(segment) >= fairLogProb && !spokenInEnglish(language))
        return 0.7f;
    return 0.5f;
}

// NaN fails every comparison, so fails its gate.
bool passesGate(const WhisperSegment &segment, float logProbFloor, float noSpeechCeiling, float compressionCeiling)
{
    return segmentLogProb(segment) >= logProbFloor && segment.noSpeechProb <= noSpeechCeiling
        && segment.compressionRatio <= compressionCeiling;
}

bool passesStrictGate(const WhisperSegment &segment)
{
    return passesGate(segment, -0.5f, 0.2f, 2.1f);
}

// A fitted window's no-speech reads high after a short last fragment too (a call's "in the
// morning." at Stop: 0.50): sure words there may read up to the decoder's own silence threshold.
bool passesShortFragmentGate(const WhisperSegment &segment)
{
    return passesGate(segment, -0.75f, segment.fittedWindow && wordsAreSure(segment) ? 0.6f : 0.4f, 2.1f);
}

QSet<QString> tokenSet(const QStringList &tokens)
{
    return QSet<QString>(tokens.begin(), tokens.end());
}

} // namespace

// --- Chunk transcription ----------------------------------------------------------------------

LocalWhisperTranscription::LeftContext LocalWhisperTranscription::takeLeftContext(
    const std::optional<QString> &streamID, std::optional<qint64> startSample, const QList<float> &chunk)
{
    if (!(m_leftContextSeconds > 0) || !streamID || !startSample)
        return {};
    const qsizetype most = qsizetype(m_leftContextSeconds * 16000);
    StreamTail &tail = m_streamTails[*streamID];
    // A chunk heard again with audio before it (the road's second hearing of a chunk heard in
    // part) covers the pieces that start in it: they give way to it, so that a later context holds
    // that audio once, with the words it was heard as the second time.
    while (!tail.pieces.empty() && *startSample < tail.end
        && tail.end - qint64(tail.pieces.back().samples.size() - tail.pieces.back().pause) >= *startSample) {
        tail.end -= qint64(tail.pieces.back().samples.size());
        if (tail.anchor == tail.pieces.back().id)
            tail.anchor = -1;
        tail.pieces.pop_back();
    }
    if (tail.pieces.empty())
        tail.end = 0;
    const qint64 silence = *startSample - tail.end;
    // After chunks without voice were left out, at once after the last one, or sharing audio with
    // it (cut in speech): the context runs up to the chunk's first sample, so a chunk that opens
    // mid-sentence is heard among the words before it as the whole recording hears it.
    const bool bridged = !tail.pieces.empty() && silence <= longestBridgedGap;
    const qsizetype pause = std::min<qsizetype>(std::max<qint64>(silence, 0), bridgedPause);
    const qsizetype shared = qsizetype(std::max<qint64>(-silence, 0));
    LeftContext context;
    if (bridged) {
        // After a pause, the context the last decode opened with and every chunk since, while they
        // fit a window with the chunk: the runtime has that audio encoded already. Only when they
        // were heard as words: a context without text goes in sampled, so all of it is paid again.
        qsizetype first = -1;
        bool overflowed = false;
        if (shared == 0 && m_configuredLanguage != u"multi"_s) {
            const auto anchor = std::find_if(tail.pieces.begin(), tail.pieces.end(),
                [&](const TailPiece &piece) { return piece.id == tail.anchor; });
            if (anchor != tail.pieces.end()) {
                qsizetype length = pause + chunk.size() - anchor->pause;
                bool heard = false;
                for (auto piece = anchor; piece != tail.pieces.end(); ++piece) {
                    length += piece->samples.size();
                    heard = heard || !piece->text.trimmed().isEmpty();
                }
                if (heard && length <= longestSharedWindow)
                    first = qsizetype(anchor - tail.pieces.begin());
                else
                    overflowed = heard;
            }
        }
        // Else whole chunks, the latest that fit together: a context cut inside a sentence is
        // misheard. Past the window, those that fit half the context: their text goes in as given,
        // and the window that opens there grows over more chunks before one is encoded anew.
        const bool grown = first >= 0;
        if (!grown)
            first = qsizetype(tail.pieces.size()) - 1;
        qsizetype length = tail.pieces.back().samples.size() - tail.pieces.back().pause;
        while (!grown && first > 0
            && length + tail.pieces[size_t(first)].pause + tail.pieces[size_t(first - 1)].samples.size()
                    - tail.pieces[size_t(first - 1)].pause
                <= (overflowed ? most / 2 : most)) {
            length += tail.pieces[size_t(first)].pause + tail.pieces[size_t(first - 1)].samples.size()
                - tail.pieces[size_t(first - 1)].pause;
            --first;
        }
        QStringList texts;
        for (qsizetype k = first; k < qsizetype(tail.pieces.size()); ++k) {
            const TailPiece &piece = tail.pieces[size_t(k)];
            context.samples += k == first ? piece.samples.mid(piece.pause) : piece.samples;
            if (!piece.text.isEmpty())
                texts.append(piece.text);
        }
        tail.anchor = tail.pieces[size_t(first)].id;
        // What the chunk shares with the last one is its own opening.
        context.samples.resize(context.samples.size() - std::min(shared, context.samples.size()));
        if (!grown && context.samples.size() > most) {
            context.samples = context.samples.mid(context.samples.size() - most);
            tail.anchor = -1; // it opens inside a chunk
        }
        if (!context.samples.isEmpty()) {
            context.samples.append(QList<float>(pause, 0.0f));
            context.text = texts.join(u' ');
            context.texts = texts;
            context.sharesAudio = shared > 0;
            context.sharedSamples = shared;
        }
    }

    if (silence > longestBridgedGap)
        tail.pieces.clear(); // nothing before it is heard again
    TailPiece piece;
    piece.id = tail.nextPiece++;
    if (!tail.pieces.empty() && silence > 0) {
        piece.pause = pause;
        piece.samples = QList<float>(pause, 0.0f);
    }
    // What it shares with the last chunk is in the tail already.
    piece.samples
        += silence < 0 && !tail.pieces.empty() ? chunk.mid(std::min<qsizetype>(-silence, chunk.size())) : chunk;
    context.piece = piece.id;
    tail.pieces.push_back(std::move(piece));
    tail.end = *startSample + chunk.size();
    // Heard alone, the chunk opens its own window.
    if (context.samples.isEmpty())
        tail.anchor = context.piece;
    // Only what a later context may take: the chunks that fit after the newest, and those from
    // the one the last decode opened on.
    qsizetype keepFrom = 0, kept = 0;
    for (qsizetype k = qsizetype(tail.pieces.size()) - 1; k >= 0; --k) {
        kept += tail.pieces[size_t(k)].samples.size();
        if (kept - tail.pieces[size_t(k)].pause >= most) {
            keepFrom = k;
            break;
        }
    }
    for (qsizetype k = 0; k < keepFrom; ++k)
        if (tail.pieces[size_t(k)].id == tail.anchor)
            keepFrom = k;
    tail.pieces.erase(tail.pieces.begin(), tail.pieces.begin() + keepFrom);
    return context;
}

void LocalWhisperTranscription::noteHeard(const std::optional<QString> &streamID, qint64 piece, const QString &text)
{
    if (!streamID || piece < 0)
        return;
    const auto tail = m_streamTails.find(*streamID);
    if (tail == m_streamTails.end())
        return;
    for (TailPiece &kept : tail->pieces)
        if (kept.id == piece)
            kept.text = text;
}

QCoro::Task<QString> LocalWhisperTranscription::transcribeOnActor(
    TaskContext context, QByteArray wav, std::optional<QString> streamID, std::optional<qint64> startSample)
{
    const QList<float> chunk = floatSamples(wav);
    if (chunk.size() < minimumDecodedSamples)
        co_return QString();
    if (m_isShutDown)
        throw CancellationError();
    registerGeneration(streamID);
    registerSource(streamID);
    const std::optional<int> chunkGeneration = generation(streamID);
    if (chunkGeneration && chunkGeneration == m_suspendedGeneration)
        throw LocalWhisperTranscriptionError();
    const std::optional<InferenceSlot> slot = co_await acquireInferenceSlot(context, streamID);
    if (!slot)
        co_return QString();
    if (isStale(chunkGeneration))
        co_return QString();
    if (chunkGeneration && chunkGeneration == m_suspendedGeneration)
        throw LocalWhisperTranscriptionError();
    // Taken in the slot: a chunk of the same track that came first and waited before it has been
    // heard, and the context holds its text.
    const LeftContext leftContext = takeLeftContext(streamID, startSample, chunk);
    const QList<float> samples = leftContext.samples + chunk;
    // A context that ends where a pause or left-out silence was is heard as its chunks were: its
    // text opens the decode as given, so the decoder samples only the chunk's words. One cut in
    // speech has its last words sampled again, so that they can be heard otherwise.
    const bool forced = !leftContext.samples.isEmpty() && !leftContext.sharesAudio
        && !leftContext.text.trimmed().isEmpty() && m_configuredLanguage != u"multi"_s;
    m_forcedContextText = forced ? leftContext.text : QString();
    m_forcedContextSamples = forced ? leftContext.samples.size() : 0;
    // Cut in speech, the context's text is given but for its last words: those of the audio the
    // chunk shares with the last one (three a second) and twice the seam's anchors (with them once,
    // base misheard more of the gate's unbroken call). Its segment is left for the decoder to
    // close; its audio is encoded again, since its last rows must hear what follows the cut.
    const QStringList givenWords = leftContext.text.split(u' ', Qt::SkipEmptyParts);
    bool partlyForced = false;
    // Gives the context's text but for its last `sampled` words, its segment left open.
    const auto openBefore = [&](qsizetype sampled) {
        m_forcedContextText = givenWords.mid(0, givenWords.size() - sampled).join(u' ');
        m_forcedContextOpen = partlyForced = true;
    };
    if (leftContext.sharesAudio && m_configuredLanguage != u"multi"_s) {
        const qsizetype sampled = 2 * seamAnchorWords + (leftContext.sharedSamples * 3 + 15999) / 16000;
        if (givenWords.size() > sampled)
            openBefore(sampled);
    }
    const auto forgetForced = qScopeGuard([this] {
        m_forcedContextText.clear();
        m_forcedContextSamples = 0;
        m_forcedContextOpen = false;
    });

    const float chunkLoudness = loudnessDBFS(chunk);
    // The chunk's own words in one decode of `heard` (the context's audio and the chunk, or the
    // chunk alone), with `given` when the context's text opened it.
    QList<SegmentVerdict> verdicts;
    const auto ownText = [&](const Batch &batch, const QList<float> &heard, bool given) {
        verdicts.clear();
        QString seamAnchors;
        if (batch.isEmpty())
            return QString();
        const bool withContext = heard.size() > chunk.size();
        // The words the context's chunks were heard as again; when none of them is found, the
        // decoder left the context out and every word is the chunk's.
        qsizetype contextWords = 0;
        if (withContext && !given) {
            QStringList decodedWords;
            QList<qsizetype> segmentEnds;
            for (const WhisperDecodingResult &result : batch)
                for (const WhisperSegment &segment : result.segments) {
                    decodedWords.append(segment.text.split(u' ', Qt::SkipEmptyParts));
                    segmentEnds.append(decodedWords.size());
                }
            const std::optional<ContextAlignment> alignment
                = contextAlignment(leftContext.text, decodedWords, segmentEnds);
            contextWords = alignment ? alignment->decodedWords : 0;
            // The last chunk was cut in speech and its last words are not what this decode heard
            // there: its own words up to the last one both heard alike open this chunk's, so that
            // the stitch finds the seam as the earlier chunk wrote it and the later words win
            // over the earlier chunk's at its cut.
            const QStringList contextText = leftContext.text.split(u' ', Qt::SkipEmptyParts);
            if (leftContext.sharesAudio && alignment && !contextText.isEmpty()
                && plainWord(contextText.last()) != plainWord(decodedWords[contextWords - 1])) {
                contextWords = alignment->agreedDecoded + 1;
                const qsizetype from = std::max<qsizetype>(0, alignment->agreedPrevious + 1 - seamAnchorWords);
                seamAnchors = contextText.mid(from, alignment->agreedPrevious + 1 - from).join(u' ');
            }
        }
        QList<ResultCandidates> results;
        results.reserve(batch.size());
        qsizetype wordsSeen = 0;
        for (const WhisperDecodingResult &result : batch) {
            ResultCandidates candidates { result.seekTime, {} };
            // A forced context was heard before; a loop that writes a chunk of it again at the cut
            // still folds.
            if (given && results.isEmpty())
                for (const QString &context : leftContext.texts)
                    candidates.candidates.append(Candidate(TranscriptArtifacts::cleanInline(context), 0.0f,
                        float(leftContext.samples.size()) / 16000.0f, true));
            for (const WhisperSegment &segment : result.segments) {
                const QStringList words = segment.text.split(u' ', Qt::SkipEmptyParts);
                const qsizetype first = wordsSeen;
                wordsSeen += words.size();
                // The context's own words were heard with the chunks before; what the decoder wrote
                // of them still tells a loop that writes them again at the chunk's cut.
                const Candidate heardBefore(
                    TranscriptArtifacts::cleanInline(segment.text), segment.start, segment.end, true);
                if (wordsSeen <= contextWords && contextWords > 0) {
                    candidates.candidates.append(heardBefore);
                    continue;
                }
                WhisperSegment own = segment;
                if (first < contextWords)
                    own.text = words.mid(contextWords - first).join(u' ');
                if (!seamAnchors.isEmpty())
                    own.text = std::exchange(seamAnchors, QString()) + u' ' + own.text;
                if (std::optional<QString> accepted
                    = acceptedSegmentText(own, result, heard, chunkLoudness, verdicts, segment.text))
                    candidates.candidates.append({ *accepted, segment.start, segment.end });
                // After its own part, which it is not held against.
                if (first < contextWords)
                    candidates.candidates.append(heardBefore);
            }
            results.append(std::move(candidates));
        }
        QString text = TranscriptArtifacts::cleanInline(
            collapseResultRepeats(results, float(heard.size()) / 16000.0f).join(u' '));
        if (TranscriptArtifacts::isStandaloneHallucination(text))
            text.clear();
        return text;
    };

    const bool pipelineWasLoaded = m_pipeline != nullptr;
    const double startedAt = uptimeSeconds();
    Batch batch = co_await inferenceBatchWithRecovery(context, samples, streamID);
    if (m_isShutDown || isStale(chunkGeneration))
        co_return QString();
    // Only a model with timestamps was given the context's text.
    const bool timestamped = m_pipeline && m_pipeline->tokenizer() && m_pipeline->tokenizer()->timestampBegin();
    const bool afterPause = forced && timestamped;
    partlyForced = partlyForced && timestamped;
    QString text = ownText(batch, samples, afterPause);
    // After a pause, a decode that heard none of the chunk's words ended at the given text or only
    // heard the context again, whatever it wrote (small took a call's last turn after a pause for
    // the context's speech; base wrote the context's last words again and ended): the context's
    // last words are left open for the decoder to go on from, then the context is sampled again,
    // then the chunk is heard alone.
    if (afterPause && givenWords.size() > seamAnchorWords && text.isEmpty()) {
        openBefore(seamAnchorWords);
        batch = co_await inferenceBatchWithRecovery(context, samples, streamID);
        if (m_isShutDown || isStale(chunkGeneration))
            co_return QString();
        text = ownText(batch, samples, false);
    }
    // Cut in speech, a decode of the shared audio may rightly hold only the context's words.
    if (afterPause ? text.isEmpty() : partlyForced && decodedText(batch).trimmed().isEmpty()) {
        m_forcedContextText.clear();
        m_forcedContextSamples = 0;
        m_forcedContextOpen = false;
        batch = co_await inferenceBatchWithRecovery(context, samples, streamID);
        if (m_isShutDown || isStale(chunkGeneration))
            co_return QString();
        text = ownText(batch, samples, false);
    }
    // Sampled with its context, a decode may end before the chunk's audio too.
    if (afterPause && text.isEmpty()) {
        batch = co_await inferenceBatchWithRecovery(context, chunk, streamID);
        if (m_isShutDown || isStale(chunkGeneration))
            co_return QString();
        text = ownText(batch, chunk, false);
    }
    // The first chunk's time includes loading the model.
    if (pipelineWasLoaded)
        recordInferencePerformance(uptimeSeconds() - startedAt, chunk.size());
    if (batch.isEmpty())
        co_return QString();
    tellVerdicts(verdicts);
    if (const std::optional<QString> chunkRoute = route(streamID))
        observeEmittedScript(*chunkRoute, text);
    noteHeard(streamID, leftContext.piece, text);
    co_return text;
}

QCoro::Task<LocalWhisperTranscription::Batch> LocalWhisperTranscription::inferenceBatchWithRecovery(
    TaskContext context, QList<float> samples, std::optional<QString> streamID)
{
    std::exception_ptr failure;
    try {
        std::shared_ptr<WhisperPipeline> whisper = co_await preparedPipeline(context);
        co_return co_await runInference(context, samples, streamID, whisper);
    } catch (const CancellationError &) {
        throw;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!isCoreMLPredictionFailure(failure))
        std::rethrow_exception(failure);

    qCWarning(Log::transcribe,
        "local Whisper Core ML inference failed; rebuilding on CPU/GPU and retrying the chunk once: %s",
        qUtf8Printable(Log::privateValue(velmora::errorDescription(failure))));
    enterCompatibilityMode();
    co_await discardPipeline();

    std::exception_ptr retryFailure;
    try {
        std::shared_ptr<WhisperPipeline> whisper = co_await preparedPipeline(context);
        co_return co_await runInference(context, samples, streamID, whisper);
    } catch (const CancellationError &) {
        // A retired engine or a cancelled caller is no failure to suspend the recording for.
        throw;
    } catch (...) {
        retryFailure = std::current_exception();
    }
    qCWarning(Log::transcribe, "local Whisper CPU/GPU recovery failed; suspending this recording: %s",
        qUtf8Printable(Log::privateValue(velmora::errorDescription(retryFailure))));
    co_await discardPipeline();
    m_suspendedGeneration = generation(streamID);
    throw LocalWhisperTranscriptionError();
}

WhisperDecodingOptions LocalWhisperTranscription::decodingOptions(
    const WhisperPipeline &whisper, std::optional<QString> language, bool detectLanguage) const
{
    WhisperDecodingOptions options;
    options.language = std::move(language);
    options.detectLanguage = detectLanguage;
    options.temperatureFallbackCount = m_temperatureFallbackCount;
    options.sampleLength = whisper.maximumTokenContext();
    options.promptTokens = glossaryPromptTokens(whisper);
    options.prefixTokens = forcedContextTokens(whisper);
    options.chunkingStrategy = m_chunkingStrategy;
    options.fitWindowToAudio = m_fitWindowToChunk;
    // A context given as text opens where the last decode's did: its audio is encoded already.
    // One sampled again (a model without timestamps) is heard with what follows it.
    options.reuseEncodedOpening = options.prefixTokens.has_value() && !m_forcedContextOpen;
    return options;
}

std::optional<QList<int>> LocalWhisperTranscription::forcedContextTokens(const WhisperPipeline &pipeline) const
{
    const WhisperTokenizer *tokenizer = pipeline.tokenizer();
    if (m_forcedContextText.isEmpty() || !tokenizer || !tokenizer->timestampBegin())
        return std::nullopt;
    // One segment from 0.00 s to the context's end, as the decoder writes one: the next sampled
    // token opens the chunk's first segment.
    const int begin = *tokenizer->timestampBegin();
    QList<int> tokens { begin };
    for (const int token : tokenizer->encode(u" "_s + m_forcedContextText))
        if (token < tokenizer->specialTokenBegin())
            tokens.append(token);
    constexpr qsizetype samplesPerTimestamp = 320; // 0.02 s at 16 kHz
    constexpr qsizetype lastTimestamp = 1500; // 30 s, a window's end
    if (!m_forcedContextOpen)
        tokens.append(begin + int(std::min(m_forcedContextSamples / samplesPerTimestamp, lastTimestamp)));
    return tokens;
}

QCoro::Task<LocalWhisperTranscription::Batch> LocalWhisperTranscription::runInference(TaskContext context,
    QList<float> samples, std::optional<QString> streamID, std::shared_ptr<WhisperPipeline> whisper)
{
    const bool automatic = m_configuredLanguage == u"multi"_s;
    if (!automatic)
        co_return co_await whisper->transcribe(
            context, samples, decodingOptions(*whisper, m_configuredLanguage, false));
    if (!streamID)
        co_return co_await whisper->transcribe(context, samples, decodingOptions(*whisper, std::nullopt, true));

    const QSet<QString> &supported = Config::automaticTranscriptionLanguageCodes();
    const std::optional<QString> chunkRoute = route(streamID);

    // A route whose language is known is decoded in it directly.
    std::optional<QString> known;
    if (chunkRoute) {
        if (m_routedAudioLanguages.contains(*chunkRoute))
            known = m_routedAudioLanguages.take(*chunkRoute);
        else if (const auto state = m_autoLanguageStates.constFind(*chunkRoute);
                 state != m_autoLanguageStates.constEnd())
            known = state->settled;
    }
    if (known) {
        Batch results = co_await whisper->transcribe(context, samples, decodingOptions(*whisper, known, false));
        qCDebug(Log::transcribe, "local Auto decoded a settled %s chunk", qUtf8Printable(*known));
        co_return results;
    }

    const Batch detected
        = co_await whisper->transcribe(context, samples, decodingOptions(*whisper, std::nullopt, true));
    Batch supportedResults;
    QStringList detectedCodes;
    for (const WhisperDecodingResult &result : detected) {
        detectedCodes.append(result.language);
        if (const std::optional<QString> accepted = acceptedAutoLanguage(result.language, supported)) {
            qCDebug(Log::transcribe, "local Auto selected %s for the current chunk", qUtf8Printable(*accepted));
            supportedResults.append(result);
        } else {
            qCInfo(Log::transcribe, "dropped local Auto result in unsupported detected language: %s",
                qUtf8Printable(result.language));
        }
    }

    std::optional<QString> established;
    if (chunkRoute) {
        if (const auto state = m_autoLanguageStates.constFind(*chunkRoute); state != m_autoLanguageStates.constEnd())
            established = state->stable;
        if (!established)
            established = m_generationAutoLanguageHint;
    }
    const bool supportedHasReliableSpeech = anyReliableSpeech(supportedResults);
    const AutoRecoveryLadder ladder
        = autoRecoveryLadder(chunkRoute, std::nullopt, established, supportedResults.isEmpty(), decodedText(detected));

    if (supportedHasReliableSpeech) {
        if (!chunkRoute)
            co_return supportedResults;
        co_return co_await heldCheck(context, *chunkRoute, supportedResults, samples, whisper);
    }

    const std::optional<AutoRecovery> recovery = autoRecoveryLanguage(detectedCodes, ladder, false, supported);
    if (!recovery) {
        if (!chunkRoute)
            co_return supportedResults;
        co_return co_await heldCheck(context, *chunkRoute, supportedResults, samples, whisper);
    }
    if (recovery->rung == AutoRecoveryRung::appDefault && chunkRoute)
        m_defaultRecoverySpent.insert(*chunkRoute);
    qCInfo(Log::transcribe, "local Auto retrying an unusable detection as %s rung=%s",
        qUtf8Printable(recovery->language), qUtf8Printable(rawValue(recovery->rung)));
    const Batch retried
        = co_await whisper->transcribe(context, samples, decodingOptions(*whisper, recovery->language, false));
    if (reDecodeWins(retried, detected)) {
        if (chunkRoute)
            recordAutoLanguage(*chunkRoute, recovery->language);
        co_return retried;
    }
    qCInfo(Log::transcribe,
        "local Auto gave up on the chunk: the %s retry explained the audio worse than the detection it "
        "replaced (BUG-228)",
        qUtf8Printable(recovery->language));
    if (!chunkRoute)
        co_return supportedResults;
    co_return co_await heldCheck(context, *chunkRoute, supportedResults, samples, whisper);
}

bool LocalWhisperTranscription::reDecodeWins(const Batch &candidate, const Batch &replaced) const
{
    if (!anyReliableSpeech(candidate))
        return false;
    const std::optional<float> candidateConfidence = decodeConfidence(candidate);
    if (!candidateConfidence)
        return false;
    const std::optional<float> replacedConfidence = decodeConfidence(replaced);
    return !replacedConfidence || *candidateConfidence >= *replacedConfidence - 0.1f;
}

QCoro::Task<LocalWhisperTranscription::Batch> LocalWhisperTranscription::heldCheck(TaskContext context,
    QString chunkRoute, Batch supported, QList<float> samples, std::shared_ptr<WhisperPipeline> whisper)
{
    const WhisperDecodingResult *reliable = nullptr;
    for (const WhisperDecodingResult &result : std::as_const(supported)) {
        if (hasReliableSpeech(result)) {
            reliable = &result;
            break;
        }
    }
    if (!reliable)
        co_return supported;
    const std::optional<QString> observed
        = acceptedAutoLanguage(reliable->language, Config::automaticTranscriptionLanguageCodes());
    if (!observed)
        co_return supported;
    const auto [before, after] = recordAutoLanguage(chunkRoute, *observed);
    if (before.stable && *observed != *before.stable && after.stable == before.stable) {
        const QString held = *before.stable;
        qCInfo(Log::transcribe, "local Auto held %s against a single %s chunk — re-decoding", qUtf8Printable(held),
            qUtf8Printable(*observed));
        const Batch redecoded = co_await whisper->transcribe(context, samples, decodingOptions(*whisper, held, false));
        if (reDecodeWins(redecoded, supported))
            co_return redecoded;
        qCInfo(Log::transcribe,
            "kept the detected %s decode: the held %s re-decode explained the same audio worse (BUG-227)",
            qUtf8Printable(*observed), qUtf8Printable(held));
    }
    co_return supported;
}

// --- Segment acceptance -----------------------------------------------------------------------

std::optional<QString> LocalWhisperTranscription::acceptedSegmentText(const WhisperSegment &segment,
    const WhisperDecodingResult &result, const QList<float> &samples, float chunkLoudness,
    QList<SegmentVerdict> &verdicts, const QString &decodedAs) const
{
    const auto reject = [&](bool withVerdict) {
        verdicts.append({ false, withVerdict ? std::optional(segment.text) : std::nullopt });
    };
    if (!passesGate(segment, logProbabilityFloor(result.language), noSpeechCeiling(segment, result.language), 2.2f)) {
        reject(true);
        qCInfo(Log::transcribe, "dropped low-confidence local segment: logProb=%f noSpeech=%f compression=%f",
            double(segmentLogProb(segment)), double(segment.noSpeechProb), double(segment.compressionRatio));
        return std::nullopt;
    }
    const QString cleaned = TranscriptArtifacts::cleanInline(segment.text);
    if (cleaned.isEmpty())
        return std::nullopt;
    if (isEnglishStockPhrase(cleaned, result.language)) {
        reject(true);
        qCInfo(Log::transcribe, "dropped English stock phrase in a %s chunk", qUtf8Printable(result.language));
        return std::nullopt;
    }
    const bool stockClosing = stockClosingPattern().match(cleaned).hasMatch();
    if (stockClosing && !passesStrictGate(segment)) {
        reject(true);
        qCInfo(Log::transcribe, "dropped stock closing under the strict gate: noSpeech=%f logProb=%f",
            double(segment.noSpeechProb), double(segmentLogProb(segment)));
        return std::nullopt;
    }
    // The decoder's confidence is the whole segment's, so a segment that opens in the left context
    // is short only when all of it is.
    const bool shortFragment
        = isShortFragment(decodedAs.isNull() ? cleaned : TranscriptArtifacts::cleanInline(decodedAs));
    const float segmentLoudness = loudnessDBFS(samples, segment.start, segment.end, 16000, chunkLoudness);
    if (segmentLoudness < -50 && (stockClosing || shortFragment) && !passesStrictGate(segment)) {
        reject(true);
        qCInfo(Log::transcribe, "dropped short local segment on a near-silent chunk: loudness=%f dBFS",
            double(chunkLoudness));
        return std::nullopt;
    }
    if (shortFragment && !passesShortFragmentGate(segment)) {
        reject(false);
        qCInfo(Log::transcribe, "dropped uncertain short local segment: logProb=%f noSpeech=%f compression=%f",
            double(segmentLogProb(segment)), double(segment.noSpeechProb), double(segment.compressionRatio));
        return std::nullopt;
    }
    verdicts.append({ true, cleaned });
    return cleaned;
}

void LocalWhisperTranscription::tellVerdicts(const QList<SegmentVerdict> &verdicts) const
{
    for (const SegmentVerdict &verdict : verdicts) {
        if (verdict.observed && m_onSegmentVerdict)
            m_onSegmentVerdict(verdict.accepted, *verdict.observed);
        SpeechQualityMonitor::shared().record(verdict.accepted);
    }
}

bool LocalWhisperTranscription::hasReliableSpeech(const WhisperDecodingResult &result) const
{
    QStringList surviving;
    for (const WhisperSegment &segment : result.segments) {
        if (!passesGate(segment, logProbabilityFloor(result.language), noSpeechCeiling(segment, result.language), 2.2f))
            continue;
        const QString cleaned = TranscriptArtifacts::cleanInline(segment.text);
        if (cleaned.isEmpty())
            continue;
        if (isEnglishStockPhrase(cleaned, result.language)) {
            SpeechQualityMonitor::shared().record(false);
            qCInfo(Log::transcribe, "dropped English stock phrase in a %s chunk", qUtf8Printable(result.language));
            continue;
        }
        if (stockClosingPattern().match(cleaned).hasMatch() && !passesStrictGate(segment)) {
            SpeechQualityMonitor::shared().record(false);
            qCInfo(Log::transcribe, "dropped stock closing under the strict gate: noSpeech=%f logProb=%f",
                double(segment.noSpeechProb), double(segmentLogProb(segment)));
            continue;
        }
        if (isShortFragment(cleaned) && !passesShortFragmentGate(segment))
            continue;
        surviving.append(cleaned);
    }
    const QString text = TranscriptArtifacts::cleanInline(surviving.join(u' '));
    return !text.isEmpty() && !TranscriptArtifacts::isStandaloneHallucination(text);
}

bool LocalWhisperTranscription::anyReliableSpeech(const Batch &results) const
{
    return std::any_of(results.begin(), results.end(),
        [this](const WhisperDecodingResult &result) { return hasReliableSpeech(result); });
}

float LocalWhisperTranscription::logProbabilityFloor(const QString &language) const
{
    // The floor is set where the models are surest, on English. Right speech in another language
    // reads lower: of the decodes of German, French and Spanish sentences by several voices on base
    // and small, 5 of the 86 from -0.85 to -1.0 of their own were heard mostly right, 2 of the 132
    // from -1.0 to -1.3; and there neither the words' own probabilities (lowest, mean, median, the
    // share below 0.1) nor no-speech, compression or tokens per word told those two from the rest.
    // There the decoder's own threshold for a failed decode judges it.
    constexpr float decoderLogProbThreshold = -1.0f;
    return spokenInEnglish(language) ? m_logProbabilityFloor : std::min(m_logProbabilityFloor, decoderLogProbThreshold);
}

bool LocalWhisperTranscription::isEnglishStockPhrase(const QString &text, const QString &detectedLanguage)
{
    return !spokenInEnglish(detectedLanguage) && englishStockPattern().match(text).hasMatch();
}

bool LocalWhisperTranscription::isShortFragment(const QString &text)
{
    int words = 0;
    int lettersAndDigits = 0;
    bool inWord = false;
    for (const char32_t scalar : text.toUcs4()) {
        const bool wordCharacter = QChar::isLetterOrNumber(scalar);
        if (wordCharacter && !inWord)
            ++words;
        inWord = wordCharacter;
        if (QChar::isLetter(scalar) || QChar::isDigit(scalar))
            ++lettersAndDigits;
    }
    if (words >= 5)
        return false;
    if (words >= 2)
        return true;
    return lettersAndDigits < 8;
}

namespace {

float levelDBFS(const float *samples, qsizetype count)
{
    if (count <= 0)
        return -120;
    double sum = 0;
    for (qsizetype index = 0; index < count; ++index)
        sum += double(samples[index]) * double(samples[index]);
    const double rms = std::sqrt(sum / double(count));
    return rms > 1e-6 ? float(20 * std::log10(rms)) : -120.0f;
}

} // namespace

float LocalWhisperTranscription::loudnessDBFS(const QList<float> &samples)
{
    return levelDBFS(samples.constData(), samples.size());
}

float LocalWhisperTranscription::loudnessDBFS(
    const QList<float> &samples, float from, float to, float sampleRate, float fallback)
{
    // Times that are not finite numbers (the runtime never gives them) are measured as the chunk.
    if (!(from < to) || !std::isfinite(from) || !std::isfinite(to) || !std::isfinite(sampleRate))
        return fallback;
    const auto index = [](double value) {
        return qsizetype(std::clamp(value, -1e12, 1e12)); // truncates toward zero
    };
    const qsizetype first = std::max<qsizetype>(0, index(double(from) * sampleRate));
    const qsizetype end = std::min<qsizetype>(samples.size(), index(double(to) * sampleRate));
    if (end - first < index(sampleRate / 10.0))
        return fallback;
    return levelDBFS(samples.constData() + first, end - first);
}

// --- Repeats ----------------------------------------------------------------------------------

QStringList LocalWhisperTranscription::collapseResultRepeats(
    const QList<ResultCandidates> &results, std::optional<float> audioSeconds)
{
    QList<ResultCandidates> groups;
    for (const ResultCandidates &result : results) {
        const auto group = std::find_if(groups.begin(), groups.end(),
            [&result](const ResultCandidates &candidate) { return candidate.seekTime == result.seekTime; });
        if (group == groups.end())
            groups.append(result);
        else
            group->candidates.append(result.candidates);
    }
    QStringList output;
    for (const ResultCandidates &group : std::as_const(groups))
        output.append(collapseIntraChunkRepeats(group.candidates, audioSeconds));
    return output;
}

namespace {

// Faster than anyone speaks: a decoder that loops writes the same words into too little time.
constexpr double mostWordsPerSecond = 6.0;
// Segment times come in steps of 20 ms; neighbours may share a step.
constexpr float timeSlackSeconds = 0.04f;

// Whether `later` was heard after `earlier`, at a pace someone speaks, inside the audio.
bool saidAgain(const LocalWhisperTranscription::Candidate &earlier, const LocalWhisperTranscription::Candidate &later,
    qsizetype laterWords, std::optional<float> audioSeconds)
{
    if (!earlier.start || !earlier.end || !later.start || !later.end)
        return false;
    const float start = *later.start, end = *later.end;
    if (!std::isfinite(start) || !std::isfinite(end) || !std::isfinite(*earlier.end) || !(end > start))
        return false;
    if (start < *earlier.end - timeSlackSeconds)
        return false;
    if (audioSeconds && end > *audioSeconds + timeSlackSeconds)
        return false;
    return double(laterWords) / double(end - start) <= mostWordsPerSecond;
}

} // namespace

QStringList LocalWhisperTranscription::collapseIntraChunkRepeats(
    const QList<Candidate> &candidates, std::optional<float> audioSeconds)
{
    QStringList kept, output;
    if (candidates.size() < 2) {
        for (const Candidate &candidate : candidates)
            if (!candidate.heardBefore)
                output.append(candidate.text);
        return output;
    }
    QList<Candidate> keptCandidates;
    QList<QStringList> keptTokens;
    for (const Candidate &candidate : candidates) {
        const QString &text = candidate.text;
        const QStringList tokens = TranscriptDeduplicator::tokens(text);
        const auto repeats = [&](qsizetype i) {
            const QStringList &other = keptTokens[i];
            if (tokens.size() < 4)
                return kept[i] == text;
            if (other == tokens)
                return true;
            const QSet<QString> set = tokenSet(tokens);
            const QSet<QString> otherSet = tokenSet(other);
            if (set.isEmpty() || otherSet.isEmpty())
                return false;
            const qsizetype shared = QSet<QString>(set).intersect(otherSet).size();
            const qsizetype all = QSet<QString>(set).unite(otherSet).size();
            return double(shared) / double(all) >= 0.55;
        };
        bool repeat = false;
        for (qsizetype i = 0; i < kept.size() && !repeat; ++i)
            repeat = repeats(i) && !saidAgain(keptCandidates[i], candidate, tokens.size(), audioSeconds);
        if (!repeat) {
            kept.append(text);
            keptCandidates.append(candidate);
            keptTokens.append(tokens);
            if (!candidate.heardBefore)
                output.append(text);
        }
    }
    return output;
}

// --- Decode measures --------------------------------------------------------------------------

std::optional<float> LocalWhisperTranscription::decodeConfidence(const QList<WhisperDecodingResult> &results)
{
    double sum = 0;
    int count = 0;
    for (const WhisperDecodingResult &result : results) {
        for (const WhisperSegment &segment : result.segments) {
            if (TranscriptArtifacts::cleanInline(segment.text).isEmpty())
                continue;
            sum += segment.avgLogprob;
            ++count;
        }
    }
    if (count == 0)
        return std::nullopt;
    return float(sum / count);
}

QString LocalWhisperTranscription::decodedText(const QList<WhisperDecodingResult> &results)
{
    QStringList texts;
    for (const WhisperDecodingResult &result : results) {
        for (const WhisperSegment &segment : result.segments)
            texts.append(segment.text);
    }
    return texts.join(u' ');
}

} // namespace velmora
