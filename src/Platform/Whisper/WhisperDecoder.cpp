/*
 * Turns 16 kHz samples into timed text with a Whisper model. transcribe() computes the mel
 * features once, then walks them window by window: it encodes a window, decodes it at rising
 * temperatures until the thresholds are met, cuts the tokens into segments at their timestamps and
 * moves seek on. Each decode takes its prompt and token masks from context(), applies the masks
 * through filter() before every choice of a token, and packs its outcome with finish(). The
 * methods are const but write the shared audio cache and the remembered encoder runs, so calls on
 * one decoder must not overlap.
 */
#include "Platform/Whisper/WhisperDecoder.h"

#include "Platform/Async/Errors.h"
#include "Platform/Compute/ComputeThreadPool.h"
#include "Platform/Whisper/WhisperMelFeatures.h"
#include "Platform/Whisper/WhisperTokenizer.h"

#include <QSet>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <random>

#ifdef __GLIBC__
#include <malloc.h>
#endif

using namespace Qt::StringLiterals;

namespace velmora::whisper {

namespace {

// A masked token's logit. Its exp is 0, so it drops out of every softmax sum and stays −∞ after
// the shift.
constexpr float minusInfinity = -std::numeric_limits<float>::infinity();

// Called between model runs, so a stop request waits for the run in progress to end.
void checkStop(const std::stop_token &stop)
{
    if (stop.stop_requested())
        throw CancellationError();
}

// log-softmax in place; returns nothing, leaves −∞ where the logits were −∞.
void logSoftmax(std::vector<float> &x)
{
    // The largest logit is taken out before exp, which keeps every exponent at or below 0 and free
    // of overflow. For {2, 1} the sum is 1 + 0.368, the shift 2 + 0.313, and the results are
    // −0.313 and −1.313. At least one entry must be finite: with only −∞ the differences are NaN.
    float top = minusInfinity;
    for (const float v : x)
        top = std::max(top, v);
    double sum = 0.0;
    for (const float v : x)
        sum += std::exp(double(v - top));
    const float shift = top + float(std::log(sum));
    for (float &v : x)
        v -= shift;
}

// Of equal values the first wins, so a tie goes to the lowest token id.
int argmax(const std::vector<float> &x)
{
    return int(std::max_element(x.begin(), x.end()) - x.begin());
}

// Both caches must be allocated at full size. Each layer owns a block of context × width floats
// and only its first `length` rows hold data, so only those are copied; with a context of 448 and
// a width of 512, layer 2 starts at float 458752. Older rows past the length stay in `to`, outside
// its length.
void copyCache(const WhisperModel::TextCache &from, WhisperModel::TextCache &to, int layers, int context, int width)
{
    to.length = from.length;
    const size_t used = size_t(from.length) * size_t(width);
    for (int l = 0; l < layers; ++l) {
        const size_t at = size_t(l) * size_t(context) * size_t(width);
        std::copy_n(from.keys.data() + at, used, to.keys.data() + at);
        std::copy_n(from.values.data() + at, used, to.values.data() + at);
    }
}

} // namespace

// What one window's decode needs besides the audio: the prompt to feed, the token budget and the
// masks. It is worked out once, and filter() then reads it at every step.
struct WhisperDecoder::Context
{
    QList<int> initial;
    // Position of the start-of-transcript token in `initial`, 0 when no previous text is given.
    // The logits of this row give the no-speech probability.
    int sotIndex = 0;
    int maxTokens = 0;
    // Ids masked at every step; those in `blank` are masked at the first step only. filter()
    // writes to them unchecked, so they must lie inside the vocabulary.
    std::vector<int> suppressed;
    std::vector<int> blank;
    bool timestamps = true;
    // Both bounds count timestamp steps from timestampBegin(), and −1 means no bound.
    int maxInitialTimestampIndex = -1;
    int lastTimestamp = -1;
    // The prefix ends inside a segment: the decoder closes it and goes on, never ending there.
    bool openPrefix = false;
};

WhisperDecoder::WhisperDecoder(
    const WhisperModel &model, const WhisperTokenizer &tokenizer, compute::ComputeThreadPool *pool)
    : m_model(model)
    , m_tokenizer(tokenizer)
    , m_pool(pool)
{ }

// Text that repeats itself compresses well, so a high ratio points to a decode stuck in a loop:
// 300 bytes packed into 100 give 3.0. Empty text gives 0, which passes any non-negative threshold.
float WhisperDecoder::compressionRatio(const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    if (bytes.isEmpty())
        return 0.0f;
    // qCompress puts a four-byte length before the zlib stream.
    const qsizetype compressed = qCompress(bytes, 6).size() - 4;
    return float(bytes.size()) / float(std::max<qsizetype>(compressed, 1));
}

// Encoder positions kept after the end of the audio in a fitted window, chosen by the encoder's
// layer count. A position is 320 samples, 20 ms, so 100 of them are two seconds. 0 turns fitting
// off, since windowAt() then returns the full window.
int WhisperDecoder::fittedMargin(const WhisperHyperparameters &h)
{
    switch (h.audioLayers) {
    case 6: // base
        return 100;
    case 12: // small
        return 150;
    default:
        return 0;
    }
}

// Takes one position off the margin for each quiet block at the end of the samples, going
// backwards until a block is louder or the floor is reached. On base, 40 quiet blocks leave 60
// positions, and 75 or more leave 25. A margin of 0 is already under the floor, so the loop
// doesn't run and 0 comes back.
int WhisperDecoder::fittedMargin(const WhisperHyperparameters &h, std::span<const float> samples)
{
    const int margin = fittedMargin(h);
    constexpr int shortest = 25;
    // Quieter than a room's hum: a noise is heard as the window's audio, not as its margin.
    constexpr double quietPower = 1e-6; // -60 dBFS
    // Samples per encoder position: two mel frames. A remainder shorter than this at the start of
    // the audio is not examined.
    constexpr size_t position = 320;
    int quiet = 0;
    for (size_t end = samples.size(); end >= position && margin - quiet > shortest; end -= position, ++quiet) {
        double power = 0;
        for (size_t i = end - position; i < end; ++i)
            power += double(samples[i]) * double(samples[i]);
        if (power / double(position) > quietPower)
            break;
    }
    return margin - quiet;
}

// Rounds the share up. With 224 tokens for 1500 positions, audio that ends at position 250 gets
// 38, and 54 with the extra room. The product is taken in 64 bits so that it can't overflow an
// int. transcribe() calls this again with the same arguments to tell whether a decode used up its
// tokens.
int WhisperDecoder::fittedTokenLimit(int sampleLength, int lastTimestamp, int windowPositions)
{
    // The full window's share for the audio's length, and room for a few segments' timestamps.
    const qint64 share = (qint64(std::max(0, sampleLength)) * std::max(0, lastTimestamp) + windowPositions - 1)
        / std::max(1, windowPositions);
    return int(share) + 16;
}

// Returns the frames to encode and the last timestamp allowed, −1 for a window that isn't fitted.
// Five seconds on base are 500 frames: with a margin of 100 they end at position 250, so 700
// frames are encoded instead of 3000. The test uses the whole content and not what is left after
// `seek`, so all windows of a recording get the same answer.
WhisperDecoder::Window WhisperDecoder::windowAt(int contentFrames, int seek, int windowFrames, int margin)
{
    // Two frames to a position (and to a timestamp); ends rounded up, so the last frame of the
    // audio is read. Audio that does not fit one window with its margin keeps 30 s windows, its
    // last one too: a recording decoded whole hears what it always did.
    if (margin <= 0 || (contentFrames + 1) / 2 + margin > windowFrames / 2)
        return { windowFrames, -1 };
    const int end = (std::max(0, contentFrames - seek) + 1) / 2;
    return { 2 * std::max(1, end + margin), end };
}

// Lays out the prompt in the order the model expects: previous text, start of transcript, language
// and task, the no-timestamps marker, then the prefix. The token budget comes after that, because
// it depends on the prompt's final length.
WhisperDecoder::Context WhisperDecoder::context(
    const WhisperDecodingOptions &options, const QString &language, int lastTimestamp) const
{
    const WhisperTokenizer &t = m_tokenizer;
    const int textContext = m_model.hyperparameters().textContext;
    Context c;
    QList<int> prompt;
    for (const int token : options.promptTokens) {
        if (t.isText(token))
            prompt.append(token);
    }
    if (!prompt.isEmpty()) {
        c.initial.append(t.startOfPrevious());
        // The newest tokens are kept. With a context of 448 that is 223 tokens, 224 with the
        // marker before them, so half the context stays free for the rest.
        const qsizetype keep = std::min<qsizetype>(prompt.size(), textContext / 2 - 1);
        c.initial.append(prompt.mid(prompt.size() - keep));
    }
    c.sotIndex = int(c.initial.size());
    c.initial.append(t.startOfTranscript());
    if (t.isMultilingual()) {
        // transcribe() has already refused an unknown language; the fall back to English covers
        // codes that reach decodeWindow() another way.
        c.initial.append(t.languageToken(language).value_or(*t.languageToken(u"en"_s)));
        c.initial.append(options.task == WhisperDecodingOptions::Task::Translate ? t.translate() : t.transcribe());
    }
    c.timestamps = !options.withoutTimestamps;
    if (!c.timestamps)
        c.initial.append(t.noTimestamps());
    for (const int token : options.prefixTokens) {
        if (token >= 0 && token < t.vocabularySize())
            c.initial.append(token);
    }
    // True only when the last token of the whole prompt is text. A prefix that closes its segment
    // with a timestamp leaves nothing open.
    c.openPrefix = c.timestamps && !options.prefixTokens.isEmpty() && t.isText(c.initial.last());
    // The prompt and the new tokens share one text context. With 448 positions, four prompt tokens
    // and a sampleLength of 224 the result is 224; a prompt of 228 tokens lowers it to 220.
    c.maxTokens = std::max(0, std::min({ options.sampleLength, textContext / 2, textContext - int(c.initial.size()) }));
    if (lastTimestamp >= 0)
        c.maxTokens
            = std::min(c.maxTokens, fittedTokenLimit(options.sampleLength, lastTimestamp, m_model.inputFrames() / 2));

    // A set, because the caller's list, the non-speech symbols and the marker range below may name
    // the same token twice.
    QSet<int> suppressed;
    for (const int token : options.suppressTokens) {
        // −1 is a shorthand for the tokenizer's whole list of non-speech tokens.
        if (token == -1) {
            for (const int symbol : t.nonSpeechTokens())
                suppressed.insert(symbol);
        } else if (token >= 0 && token < t.vocabularySize()) {
            suppressed.insert(token);
        }
    }
    // The markers of the prompt are never sampled: start of transcript, languages, tasks,
    // no speech and no timestamps.
    for (int token = t.startOfTranscript(); token < t.timestampBegin(); ++token)
        suppressed.insert(token);
    // filter() returns before its timestamp rules in this mode, so the timestamps have to be
    // masked here.
    if (!c.timestamps) {
        for (int token = t.timestampBegin(); token < t.vocabularySize(); ++token)
            suppressed.insert(token);
    }
    c.suppressed.assign(suppressed.begin(), suppressed.end());
    if (options.suppressBlank) {
        // Masked at the first step only, these keep a decode from opening with a blank or ending
        // before it has said anything.
        for (const int token : t.encode(u" "_s))
            c.blank.push_back(token);
        c.blank.push_back(t.endOfText());
    }
    c.lastTimestamp = lastTimestamp;
    // Seconds become timestamp steps: at 0.02 s a step, 1.0 s is index 50. A negative limit
    // becomes 0, so it can't be mistaken for the −1 that means no limit.
    if (options.maxInitialTimestamp)
        c.maxInitialTimestampIndex
            = std::max(0, int(std::lround(*options.maxInitialTimestamp / WhisperTokenizer::secondsPerTimestamp)));
    return c;
}

// Masks in place the tokens that may not come next. `sampled` holds only the tokens chosen since
// the prompt, so the pairing rules don't see timestamps in the prefix. The code relies on the
// order of ids: text below endOfText(), then the markers, then the timestamps up to the end of the
// vocabulary.
void WhisperDecoder::filter(float *logits, const QList<int> &sampled, const Context &c) const
{
    const WhisperTokenizer &t = m_tokenizer;
    const int size = t.vocabularySize(), eot = t.endOfText(), begin = t.timestampBegin();
    for (const int token : c.suppressed)
        logits[token] = minusInfinity;
    if (sampled.isEmpty()) {
        for (const int token : c.blank)
            logits[token] = minusInfinity;
    }
    if (!c.timestamps)
        return;
    // Keeps a fitted window from placing time in its margin: with a last timestamp of 250, indices
    // from 251 up are masked. The size test skips a bound that lies beyond the vocabulary.
    if (c.lastTimestamp >= 0 && begin + c.lastTimestamp + 1 < size)
        std::fill(logits + begin + c.lastTimestamp + 1, logits + size, minusInfinity);

    const qsizetype n = sampled.size();
    // The timestamp that closes an open prefix's segment ends no decode: a chunk cut in speech
    // goes on after its context's words.
    if (c.openPrefix && n == 1)
        logits[eot] = minusInfinity;
    // After [0.00, word, 1.00] the last token is a timestamp and the one before it is not, so text
    // is masked and only a timestamp or the end can follow. After [0.00, word, 1.00, 1.00] both
    // are, so every timestamp is masked. A lone first timestamp counts as the second of a pair and
    // must be followed by text.
    const bool lastWasTimestamp = n >= 1 && t.isTimestamp(sampled[n - 1]);
    const bool penultimateWasTimestamp = n < 2 || t.isTimestamp(sampled[n - 2]);
    if (lastWasTimestamp) {
        // Timestamps come in pairs around text: after a pair comes text, after a single
        // timestamp another timestamp or the end.
        if (penultimateWasTimestamp)
            std::fill(logits + begin, logits + size, minusInfinity);
        else
            std::fill(logits, logits + eot, minusInfinity);
    }
    // Only the latest timestamp matters, since the earlier ones are no later than it. After 1.00
    // and a word the next must be at least 1.02, so a segment has some length; right after a
    // closing 1.00, another 1.00 may open the next segment.
    for (qsizetype i = n - 1; i >= 0; --i) {
        if (!t.isTimestamp(sampled[i]))
            continue;
        // Time never goes back; a segment's end may equal the next start only right after it.
        const int floor = lastWasTimestamp && !penultimateWasTimestamp ? sampled[i] : sampled[i] + 1;
        std::fill(logits + begin, logits + std::min(floor, size), minusInfinity);
        break;
    }
    // The first token must be a timestamp, so text and the end of text are masked along with
    // everything else below the timestamps.
    if (n == 0) {
        std::fill(logits, logits + begin, minusInfinity);
        if (c.maxInitialTimestampIndex >= 0 && begin + c.maxInitialTimestampIndex + 1 < size)
            std::fill(logits + begin + c.maxInitialTimestampIndex + 1, logits + size, minusInfinity);
    }
    // When all timestamps together are likelier than any single text token, take a timestamp.
    float topText = minusInfinity, topTime = minusInfinity;
    // Raw logits will do here: the softmax would shift both sides by the same amount. This range
    // also holds the end of text, so the timestamps compete with ending too.
    for (int i = 0; i < begin; ++i)
        topText = std::max(topText, logits[i]);
    for (int i = begin; i < size; ++i)
        topTime = std::max(topTime, logits[i]);
    // After a pair no timestamp is left. Going on would subtract −∞ from −∞ and turn the sum into
    // NaN.
    if (topTime == minusInfinity)
        return;
    // Adds up the probabilities of all timestamps, as a logarithm. Three timestamps at logit 1.0
    // count as 1.0 + ln 3 = 2.1 and beat a text token at 2.0, though none of them does alone.
    double sum = 0.0;
    for (int i = begin; i < size; ++i)
        sum += std::exp(double(logits[i] - topTime));
    if (double(topTime) + std::log(sum) > double(topText))
        std::fill(logits, logits + begin, minusInfinity);
}

// `sumLogProb` includes the end of text when the decode reached it, though `tokens` does not. A
// sum of −3 over five tokens gives an average of −0.5. The added one also keeps an empty decode
// from dividing by zero.
WhisperDecoder::WindowDecode WhisperDecoder::finish(QList<int> tokens, QList<float> tokenLogProbs, double sumLogProb,
    float firstLogProb, float noSpeech, float temperature) const
{
    WindowDecode d;
    d.tokens = std::move(tokens);
    d.tokenLogProbs = std::move(tokenLogProbs);
    d.sumLogProb = sumLogProb;
    // The end of text counts as a token of the decode.
    d.avgLogProb = float(sumLogProb / double(d.tokens.size() + 1));
    d.firstTokenLogProb = firstLogProb;
    d.noSpeechProb = noSpeech;
    d.temperature = temperature;
    d.text = m_tokenizer.decode(d.tokens);
    d.compressionRatio = compressionRatio(d.text);
    return d;
}

// [0.00, a, 1.00, 1.00, b, b, …] is cut to its first four tokens; transcribe() then makes one
// segment of them and goes on from 1.00. Without a pair nothing is kept, so the window yields no
// segment and is passed over whole.
WhisperDecoder::WindowDecode WhisperDecoder::withoutRunawayEnd(WindowDecode decoded) const
{
    // Up to the last pair of timestamps: its second opens the segment that ran away, and the
    // audio from the first is decoded again.
    qsizetype keep = 0;
    for (qsizetype i = decoded.tokens.size() - 1; i >= 1; --i) {
        if (m_tokenizer.isTimestamp(decoded.tokens[i]) && m_tokenizer.isTimestamp(decoded.tokens[i - 1])) {
            keep = i + 1;
            break;
        }
    }
    // The old sum also covers the dropped tokens and can't be used again; without this the average
    // would describe the runaway text.
    double sum = 0.0;
    for (qsizetype i = 0; i < keep; ++i)
        sum += decoded.tokenLogProbs[i];
    return finish(decoded.tokens.mid(0, keep), decoded.tokenLogProbs.mid(0, keep), sum,
        keep > 0 ? decoded.firstTokenLogProb : 0.0f, decoded.noSpeechProb, decoded.temperature);
}

WhisperModel::AudioCache WhisperDecoder::encodeWindow(const WhisperMelFeatures &mel, int seek) const
{
    WhisperModel::AudioCache audio;
    encodeWindow(mel, seek, audio);
    return audio;
}

void WhisperDecoder::encodeWindow(const WhisperMelFeatures &mel, int seek, WhisperModel::AudioCache &into) const
{
    encodeWindow(mel, seek, m_model.inputFrames(), into);
}

void WhisperDecoder::encodeWindow(
    const WhisperMelFeatures &mel, int seek, int frames, WhisperModel::AudioCache &into) const
{
    // The previous window's cache is not kept while this one is encoded: the encoder's buffers
    // would come on top of it.
    into.keys.release();
    into.values.release();
    {
        // The window and the features live in this inner block so that they are already freed when
        // malloc_trim() runs.
        const std::vector<float> window = mel.window(seek, frames);
        // The features only feed the cache: not kept while the window is decoded.
        std::vector<float> features;
        m_model.encode(window.data(), frames, features, m_pool);
        m_model.fillAudioCache(features, into, m_pool);
    }
#ifdef __GLIBC__
    // The allocator keeps the freed window and features resident otherwise, under the
    // decode's own buffers.
    malloc_trim(0);
#endif
}

// Counts the leading positions of a remembered encoder run that the new run can take over. If the
// first 48000 samples agree, the last frame that reads only those is (48000 − 200) / 160 = 298,
// and (298 − 2) / 2 + 1 = 149 positions qualify. The count is then limited to what the old run
// holds and to one less than the new window.
int WhisperDecoder::keptPositions(
    std::span<const float> samples, std::span<const float> earlier, int earlierPositions, int frames, bool opening)
{
    // The samples a mel frame reads reach half an FFT past its centre, the convolutions one frame
    // on each side and the second one's stride two: the positions whose inputs all lie in the
    // samples both windows share.
    constexpr size_t halfFFT = 200;
    // The comparison stops at the end of the shorter span, so audio that merely grew shares all of
    // its old samples.
    const size_t shared
        = size_t(std::mismatch(samples.begin(), samples.end(), earlier.begin(), earlier.end()).first - samples.begin());
    const bool same = shared == samples.size() && shared == earlier.size();
    // Without `opening`, only identical audio is reused. The lower bound of 680 samples also keeps
    // the unsigned subtraction below from wrapping and gives at least one position.
    if ((!opening && !same) || shared < halfFFT + 3 * size_t(WhisperMelFeatures::hop))
        return 0;
    const int lastFrame = int((shared - halfFFT) / size_t(WhisperMelFeatures::hop));
    // The last position is always encoded again: the run has rows to make.
    return std::max(0, std::min({ (lastFrame - 2) / 2 + 1, earlierPositions, frames / 2 - 1 }));
}

// Encodes a window that starts at the first sample, taking over rows from an earlier run where
// enough of the opening agrees. The cache returned belongs to a remembered slot and is valid only
// until a later call fills that slot again.
const WhisperModel::AudioCache &WhisperDecoder::encodeFitted(
    const WhisperMelFeatures &mel, std::span<const float> samples, int frames, bool reuseOpening) const
{
    // Fewer than a second's positions are not worth the old rows' staleness.
    constexpr int fewestKept = 50;
    Remembered *slot = nullptr;
    int kept = 0;
    // The slot that spares the most positions wins. One under a second, 50 positions, isn't
    // considered.
    for (Remembered &remembered : m_remembered)
        if (const int here
            = keptPositions(samples, remembered.samples, remembered.encoder.positions, frames, reuseOpening);
            here >= fewestKept && here > kept) {
            kept = here;
            slot = &remembered;
        }
    if (!slot) {
        // With nothing to take over, the slot unused for longest is given up. `used` holds the
        // value of a counter that rises with each call, so the smallest is the oldest.
        slot = &*std::min_element(m_remembered.begin(), m_remembered.end(),
            [](const Remembered &a, const Remembered &b) { return a.used < b.used; });
        // Its buffers are not kept under the new ones.
        slot->audio = {};
    }
    slot->used = ++m_uses;
    // The cache of windows that aren't fitted isn't needed here, so its memory is freed before the
    // encoder runs.
    m_audio.keys.release();
    m_audio.values.release();
    {
        const std::vector<float> window = mel.window(0, frames);
        std::vector<float> features;
        // Until the run has filled it, the memory holds no window.
        slot->samples.clear();
        m_model.encode(window.data(), frames, features, m_pool, slot->encoder, kept);
        WhisperModel::AudioCache audio;
        // The new cache is built beside the old one, which is passed in together with the number
        // of kept positions, so the old one can be replaced only afterwards.
        m_model.fillAudioCache(features, audio, m_pool, slot->audio, kept);
        slot->audio = std::move(audio);
        // Stored last, because the samples are what later calls match against. If the encoder
        // throws, they stay empty, share nothing and the slot is never taken for a filled one.
        slot->samples.assign(samples.begin(), samples.end());
        m_encodedPositions = frames / 2 - kept;
    }
#ifdef __GLIBC__
    malloc_trim(0);
#endif
    return slot->audio;
}

// Feeds the start-of-transcript token alone and compares what the model would put next, so it
// costs one decoder step. An English-only model skips even that and answers "en" with a log
// probability of 0, which is certainty.
WhisperLanguageDetection WhisperDecoder::detectLanguage(const WhisperModel::AudioCache &audio) const
{
    const WhisperTokenizer &t = m_tokenizer;
    WhisperLanguageDetection out;
    if (!t.isMultilingual()) {
        out.language = u"en"_s;
        out.logProbabilities.insert(out.language, 0.0f);
        return out;
    }
    auto cache = m_model.newTextCache();
    const int sot = t.startOfTranscript();
    const WhisperModel::Lane lane { &cache, { &sot, 1 } };
    std::vector<float> logits(static_cast<size_t>(t.vocabularySize()));
    const int row = 0;
    m_model.decode({ &lane, 1 }, audio, { &row, 1 }, logits.data(), m_pool);
    // Softmax over the language tokens alone.
    const int first = sot + 1;
    // Relies on the language tokens directly following the start of transcript, in the order of
    // languageCodes(). With two languages at logits 3 and 1, the log probabilities are −0.127 and
    // −2.127, however likely other tokens were.
    float top = minusInfinity;
    for (int i = 0; i < t.languageCount(); ++i)
        top = std::max(top, logits[size_t(first + i)]);
    double sum = 0.0;
    for (int i = 0; i < t.languageCount(); ++i)
        sum += std::exp(double(logits[size_t(first + i)] - top));
    float best = minusInfinity;
    for (int i = 0; i < t.languageCount(); ++i) {
        const float logProb = float(double(logits[size_t(first + i)] - top) - std::log(sum));
        const QString code = WhisperTokenizer::languageCodes()[i];
        out.logProbabilities.insert(code, logProb);
        if (logProb > best) {
            best = logProb;
            out.language = code;
        }
    }
    return out;
}

// Decodes one encoded window at one temperature. Above 0 it samples a single sequence; at 0 it
// takes the likeliest token each time, or searches with beams when more than one is asked for. The
// prompt runs once, and every path goes on from its cache.
WhisperDecoder::WindowDecode WhisperDecoder::decodeWindow(const WhisperModel::AudioCache &audio,
    const WhisperDecodingOptions &options, const QString &language, float temperature, uint64_t seed,
    std::stop_token stop, int lastTimestamp) const
{
    const Context c = context(options, language, lastTimestamp);
    const WhisperHyperparameters &h = m_model.hyperparameters();
    const int vocabulary = h.vocabularySize, eot = m_tokenizer.endOfText();
    const std::vector<int> initial(c.initial.begin(), c.initial.end());

    // The prompt once; its logits at the start of transcript give the no-speech probability.
    auto first = m_model.newTextCache();
    // Room for two rows of logits: at the start of transcript and at the prompt's last token. They
    // are the same row when the start of transcript is the whole prompt.
    std::vector<float> prefixLogits(2 * size_t(vocabulary));
    {
        const WhisperModel::Lane lane { &first, initial };
        const int rows[] = { c.sotIndex, int(initial.size()) - 1 };
        m_model.decode({ &lane, 1 }, audio, rows, prefixLogits.data(), m_pool);
    }
    float noSpeech = 0.0f;
    {
        // Works on a copy and before any masking: filter() suppresses the no-speech token, so its
        // probability has to be read from the untouched logits.
        std::vector<float> atSot(prefixLogits.begin(), prefixLogits.begin() + vocabulary);
        logSoftmax(atSot);
        noSpeech = std::exp(atSot[size_t(m_tokenizer.noSpeech())]);
    }
    std::vector<float> lastLogits(prefixLogits.begin() + vocabulary, prefixLogits.end());

    const int beams = temperature > 0.0f ? 1 : std::max(1, options.beamSize);
    if (beams == 1) {
        // Created anew for each call, so the same seed and input draw the same tokens.
        std::mt19937_64 random(seed);
        QList<int> tokens;
        QList<float> tokenLogProbs;
        double sum = 0.0;
        float firstLogProb = 0.0f;
        std::vector<float> logits = lastLogits;
        // Vocabulary-sized, so reused step after step rather than allocated per token.
        std::vector<float> logProbs;
        std::vector<int> order;
        for (int step = 0; step < c.maxTokens; ++step) {
            checkStop(stop);
            filter(logits.data(), tokens, c);
            logProbs.assign(logits.begin(), logits.end());
            logSoftmax(logProbs);
            int token;
            if (temperature > 0.0f) {
                // Sample from the K likeliest tokens at the temperature.
                order.resize(static_cast<size_t>(vocabulary));
                std::iota(order.begin(), order.end(), 0);
                // A topK of 0 or less means the whole vocabulary.
                const size_t k = options.topK > 0 ? std::min(size_t(options.topK), order.size()) : order.size();
                std::partial_sort(order.begin(), order.begin() + long(k), order.end(),
                    [&](int a, int b) { return logits[size_t(a)] > logits[size_t(b)]; });
                // Weights are relative to the likeliest token, whose weight is 1. At temperature
                // 0.5 a token one log unit below it gets e^−2 = 0.135. Where the filter leaves
                // fewer than K tokens, the masked ones get 0 and can't be drawn.
                std::vector<double> weights(k);
                for (size_t i = 0; i < k; ++i)
                    weights[i] = logProbs[size_t(order[i])] == minusInfinity
                        ? 0.0
                        : std::exp(double(logProbs[size_t(order[i])] - logProbs[size_t(order[0])]) / temperature);
                std::discrete_distribution<size_t> pick(weights.begin(), weights.end());
                token = order[pick(random)];
            } else {
                token = argmax(logProbs);
            }
            // The log probability added is the one before the temperature, so averages from
            // different temperatures can be held against the same threshold.
            sum += logProbs[size_t(token)];
            if (step == 0)
                firstLogProb = logProbs[size_t(token)];
            // The end of text has been added to the sum but does not join the tokens.
            if (token == eot)
                break;
            tokens.append(token);
            tokenLogProbs.append(logProbs[size_t(token)]);
            // The last token isn't fed to the model, as nobody would read the logits it gives.
            if (step + 1 == c.maxTokens)
                break;
            const WhisperModel::Lane lane { &first, { &token, 1 } };
            const int row = 0;
            m_model.decode({ &lane, 1 }, audio, { &row, 1 }, logits.data(), m_pool);
        }
        return finish(tokens, tokenLogProbs, sum, firstLogProb, noSpeech, temperature);
    }

    // Beam search, with one more lane that follows the likeliest token at every step: its
    // sequence competes at the end, so the result is never less likely than the greedy one.
    struct Hypothesis
    {
        QList<int> tokens;
        QList<float> logProbs;
        double sum = 0.0;
        float firstLogProb = 0.0f;
        // Index in `caches` of the cache this hypothesis goes on from. While a step is choosing
        // tokens, that cache lacks the newest one.
        size_t lane = 0;
    };
    const int layers = h.textLayers, context = h.textContext, width = h.textState;
    std::vector<WhisperModel::TextCache> caches;
    caches.push_back(std::move(first));
    WhisperModel::TextCache greedyCache = m_model.newTextCache();
    // `first` has been moved from by now, so the copy is taken from its new place.
    copyCache(caches[0], greedyCache, layers, context, width);
    // The search starts from one hypothesis, since several would hold the same prompt and grow the
    // same candidates. The first step spreads it out to the beams.
    std::vector<Hypothesis> live { { {}, {}, 0.0, 0.0f, 0 } };
    Hypothesis greedy;
    bool greedyDone = false;
    std::vector<Hypothesis> finished;
    std::vector<std::vector<float>> logits { lastLogits };
    std::vector<float> greedyLogits = lastLogits;

    for (int step = 0; step < c.maxTokens && !live.empty(); ++step) {
        checkStop(stop);
        struct Candidate
        {
            double score;
            size_t parent;
            int token;
            float logProb;
        };
        std::vector<Candidate> candidates;
        for (size_t b = 0; b < live.size(); ++b) {
            filter(logits[b].data(), live[b].tokens, c);
            std::vector<float> logProbs = logits[b];
            logSoftmax(logProbs);
            std::vector<int> order(static_cast<size_t>(vocabulary));
            std::iota(order.begin(), order.end(), 0);
            // One more than the beams: at most one of these tokens is the end of text, so a single
            // parent can still fill every place, as long as the filter leaves enough tokens.
            const size_t k = std::min(size_t(beams + 1), order.size());
            std::partial_sort(order.begin(), order.begin() + long(k), order.end(),
                [&](int x, int y) { return logProbs[size_t(x)] > logProbs[size_t(y)]; });
            for (size_t i = 0; i < k; ++i) {
                if (logProbs[size_t(order[i])] != minusInfinity)
                    candidates.push_back(
                        { live[b].sum + logProbs[size_t(order[i])], b, order[i], logProbs[size_t(order[i])] });
            }
        }
        // Stable, so equal scores keep the order of their parents and results repeat from run to
        // run.
        std::stable_sort(candidates.begin(), candidates.end(),
            [](const Candidate &x, const Candidate &y) { return x.score > y.score; });
        std::vector<Hypothesis> next;
        // Candidates come best first. One that ends moves to `finished` and takes no live place;
        // the walk stops once the live places are full, so an ending ranked below them is not
        // recorded.
        for (const Candidate &candidate : candidates) {
            Hypothesis grown = live[candidate.parent];
            grown.sum = candidate.score;
            if (grown.tokens.isEmpty())
                grown.firstLogProb = candidate.logProb;
            if (candidate.token == eot) {
                if (int(finished.size()) < beams)
                    finished.push_back(std::move(grown));
                continue;
            }
            grown.tokens.append(candidate.token);
            grown.logProbs.append(candidate.logProb);
            next.push_back(std::move(grown));
            if (int(next.size()) == beams)
                break;
        }

        if (!greedyDone) {
            filter(greedyLogits.data(), greedy.tokens, c);
            std::vector<float> logProbs = greedyLogits;
            logSoftmax(logProbs);
            const int token = argmax(logProbs);
            greedy.sum += logProbs[size_t(token)];
            if (greedy.tokens.isEmpty())
                greedy.firstLogProb = logProbs[size_t(token)];
            if (token == eot) {
                greedyDone = true;
            } else {
                greedy.tokens.append(token);
                greedy.logProbs.append(logProbs[size_t(token)]);
            }
        }
        live = std::move(next);
        // Leaves before the model runs, as no further step would read its logits. The greedy
        // lane's newest token is then not yet in its cache, which is where the loop after this one
        // picks up.
        if (int(finished.size()) >= beams || step + 1 == c.maxTokens || live.empty())
            break;

        // Each surviving beam continues its parent's cache: the first child takes it over, the
        // others get copies (into caches no beam continues where there are any).
        std::vector<int> firstChild(caches.size(), -1);
        // With caches 0, 1, 2 and beams whose parents are 0, 0, 2, beam 0 takes over cache 0 and
        // beam 2 cache 2. Cache 1 has no child, so it is spare and receives beam 1's copy of cache
        // 0.
        for (size_t i = 0; i < live.size(); ++i) {
            if (firstChild[live[i].lane] < 0)
                firstChild[live[i].lane] = int(i);
        }
        std::vector<WhisperModel::TextCache> spare;
        for (size_t p = 0; p < caches.size(); ++p) {
            if (firstChild[p] < 0)
                spare.push_back(std::move(caches[p]));
        }
        std::vector<WhisperModel::TextCache> nextCaches(live.size());
        // All copies are made before any cache is handed over: the move in the next loop empties
        // the parent's cache that the other children still need.
        for (size_t i = 0; i < live.size(); ++i) {
            if (firstChild[live[i].lane] == int(i))
                continue;
            if (!spare.empty()) {
                nextCaches[i] = std::move(spare.back());
                spare.pop_back();
            } else {
                nextCaches[i] = m_model.newTextCache();
            }
            copyCache(caches[live[i].lane], nextCaches[i], layers, context, width);
        }
        for (size_t i = 0; i < live.size(); ++i) {
            if (firstChild[live[i].lane] == int(i))
                nextCaches[i] = std::move(caches[live[i].lane]);
            live[i].lane = i;
        }
        caches = std::move(nextCaches);

        // All beams and the greedy lane in one pass.
        std::vector<WhisperModel::Lane> lanes;
        std::vector<int> rows;
        // The lanes below point into this vector, so it gets its full size first, with one place
        // more for the greedy lane. Growing it later would leave them dangling.
        std::vector<int> fed(live.size() + 1);
        for (size_t i = 0; i < live.size(); ++i) {
            fed[i] = live[i].tokens.back();
            lanes.push_back({ &caches[i], { &fed[i], 1 } });
            // Every lane feeds one token, so row i of the output belongs to lane i, with the
            // greedy lane last.
            rows.push_back(int(i));
        }
        if (!greedyDone) {
            fed[live.size()] = greedy.tokens.back();
            lanes.push_back({ &greedyCache, { &fed[live.size()], 1 } });
            rows.push_back(int(live.size()));
        }
        std::vector<float> all(rows.size() * size_t(vocabulary));
        m_model.decode(lanes, audio, rows, all.data(), m_pool);
        logits.assign(live.size(), {});
        for (size_t i = 0; i < live.size(); ++i)
            logits[i].assign(
                all.begin() + long(i * size_t(vocabulary)), all.begin() + long((i + 1) * size_t(vocabulary)));
        if (!greedyDone)
            greedyLogits.assign(all.begin() + long(live.size() * size_t(vocabulary)), all.end());
    }

    // Follow the greedy lane to its end when the beams finished first.
    while (!greedyDone && int(greedy.tokens.size()) < c.maxTokens) {
        checkStop(stop);
        // On entry the newest greedy token hasn't been fed, so it runs first and its logits
        // replace the old ones.
        if (!greedy.tokens.isEmpty()) {
            const int token = greedy.tokens.back();
            const WhisperModel::Lane lane { &greedyCache, { &token, 1 } };
            const int row = 0;
            m_model.decode({ &lane, 1 }, audio, { &row, 1 }, greedyLogits.data(), m_pool);
        }
        filter(greedyLogits.data(), greedy.tokens, c);
        std::vector<float> logProbs = greedyLogits;
        logSoftmax(logProbs);
        const int token = argmax(logProbs);
        greedy.sum += logProbs[size_t(token)];
        if (greedy.tokens.isEmpty())
            greedy.firstLogProb = logProbs[size_t(token)];
        if (token == eot) {
            greedyDone = true;
        } else {
            greedy.tokens.append(token);
            greedy.logProbs.append(logProbs[size_t(token)]);
        }
    }

    // When no beam reached the end of text within the budget, the unfinished ones compete instead.
    if (finished.empty())
        finished = live;
    finished.push_back(greedy);
    // The same average that finish() reports, so length alone doesn't decide: −5 over nine tokens
    // scores −0.5 and beats −4 over three, which scores −1.0.
    auto score = [](const Hypothesis &x) { return x.sum / double(x.tokens.size() + 1); };
    const Hypothesis &best = *std::max_element(finished.begin(), finished.end(),
        [&](const Hypothesis &x, const Hypothesis &y) { return score(x) < score(y); });
    return finish(best.tokens, best.logProbs, best.sum, best.firstLogProb, noSpeech, temperature);
}

// Judges by the first full window only, whatever the audio's length, and overwrites the shared
// audio cache.
WhisperLanguageDetection WhisperDecoder::detectLanguage(std::span<const float> samples, std::stop_token stop) const
{
    const WhisperModelFile &file = m_model.file();
    const auto mel = WhisperMelFeatures::compute(
        samples.data(), samples.size(), file.melFilters(), file.hyperparameters().melBins, m_pool);
    checkStop(stop);
    encodeWindow(mel, 0, m_audio);
    return detectLanguage(m_audio);
}

// Returns one result that joins the segments of all windows. Positions are counted in mel frames,
// and `seek` is the first frame not yet dealt with.
QList<WhisperDecodingResult> WhisperDecoder::transcribe(
    std::span<const float> samples, const WhisperDecodingOptions &options, std::stop_token stop) const
{
    const WhisperModelFile &file = m_model.file();
    const WhisperTokenizer &t = m_tokenizer;
    const auto mel = WhisperMelFeatures::compute(
        samples.data(), samples.size(), file.melFilters(), file.hyperparameters().melBins, m_pool);
    const int windowFrames = m_model.inputFrames();
    const float secondsPerFrame = float(WhisperMelFeatures::hop) / float(WhisperMelFeatures::sampleRate);
    const float duration = float(samples.size()) / float(WhisperMelFeatures::sampleRate);

    WhisperDecodingResult result;
    result.seekTime = 0.0f;
    QString language = options.language.value_or(QString()).toLower();
    if (!t.isMultilingual())
        language = u"en"_s;
    else if (!language.isEmpty() && !t.languageToken(language))
        throw WhisperRuntimeError(u"The on-device model doesn't know the language \"%1\""_s.arg(language));
    QStringList texts;
    int seek = 0;
    int windowIndex = 0;
    // A chunk cut in a pause brings part of its margin: only the rest is encoded.
    const int margin = options.fitWindowToAudio ? fittedMargin(m_model.hyperparameters(), samples) : 0;
    while (seek < mel.contentFrames()) {
        checkStop(stop);
        // The frames of real audio in this window, without the padding or margin behind them.
        const int segmentFrames = std::min(windowFrames, mel.contentFrames() - seek);
        const Window window = windowAt(mel.contentFrames(), seek, windowFrames, margin);
        // Reuse compares samples from the start of the audio, so only the first window goes
        // through encodeFitted(). A later window of short audio uses the plain cache but keeps its
        // timestamp bound.
        const bool fitted = window.lastTimestamp >= 0 && seek == 0;
        if (!fitted) {
            encodeWindow(mel, seek, window.frames, m_audio);
            m_encodedPositions = window.frames / 2;
        }
        const WhisperModel::AudioCache &audio
            = fitted ? encodeFitted(mel, samples, window.frames, options.reuseEncodedOpening) : m_audio;
        // Settled at the first window and kept for the rest of the audio.
        if (language.isEmpty()) {
            if (options.detectLanguage) {
                const WhisperLanguageDetection detected = detectLanguage(audio);
                language = detected.language;
                result.languageLogProbs = detected.logProbabilities;
            } else {
                language = u"en"_s;
            }
        }

        // The temperature ladder: hotter until the text is neither repetitive nor unlikely.
        WindowDecode decoded;
        // Runs at least once. From 0 with steps of 0.2 the temperatures are 0, 0.2, 0.4 and so on;
        // if no attempt passes, the last one is used.
        for (int attempt = 0; attempt <= std::max(0, options.temperatureFallbackCount); ++attempt) {
            const float temperature = options.temperature + float(attempt) * options.temperatureIncrementOnFallback;
            decoded = decodeWindow(audio, options, language, temperature,
                options.seed + uint64_t(windowIndex) * 1000 + uint64_t(attempt), stop, window.lastTimestamp);
            bool fallback = false;
            if (options.compressionRatioThreshold && decoded.compressionRatio > *options.compressionRatioThreshold)
                fallback = true;
            if (options.logProbThreshold && decoded.avgLogProb < *options.logProbThreshold)
                fallback = true;
            if (options.firstTokenLogProbThreshold && decoded.firstTokenLogProb < *options.firstTokenLogProbThreshold)
                fallback = true;
            if (options.noSpeechThreshold && decoded.noSpeechProb > *options.noSpeechThreshold
                && options.logProbThreshold && decoded.avgLogProb < *options.logProbThreshold)
                fallback = false; // silence: nothing to improve
            if (!fallback)
                break;
        }
        ++windowIndex;
        // A fitted window's decode that used all its tokens ran away past the audio (on base a
        // sentence over and over, or one word in a short rest): what it heard up to there stays.
        if (window.lastTimestamp >= 0
            && decoded.tokens.size() >= fittedTokenLimit(options.sampleLength, window.lastTimestamp, windowFrames / 2))
            decoded = withoutRunawayEnd(std::move(decoded));

        const float offset = float(seek) * secondsPerFrame;
        const float windowEnd = std::min(duration, float(seek + segmentFrames) * secondsPerFrame);
        // Without a log probability threshold, the no-speech probability decides alone. With one,
        // a confident decode is kept even when the model suspects silence.
        const bool silent = options.noSpeechThreshold && decoded.noSpeechProb > *options.noSpeechThreshold
            && (!options.logProbThreshold || decoded.avgLogProb < *options.logProbThreshold);
        if (silent) {
            seek += segmentFrames;
            continue;
        }

        // Makes a segment of `count` tokens from `from`. The start is clamped to the window first
        // and the end to the start, so a segment never ends before it begins.
        auto addSegment = [&](qsizetype from, qsizetype count, float start, float end) {
            const QList<int> tokens = decoded.tokens.mid(from, count);
            WhisperSegment segment;
            segment.id = int(result.segments.size());
            segment.start = std::clamp(start, offset, windowEnd);
            segment.end = std::clamp(end, segment.start, windowEnd);
            segment.tokens = tokens;
            segment.tokenLogProbs = decoded.tokenLogProbs.mid(from, count);
            segment.text = t.decode(tokens, options.skipSpecialTokens);
            double textSum = 0.0;
            int textTokens = 0;
            for (qsizetype i = 0; i < tokens.size(); ++i) {
                if (t.isText(tokens[i])) {
                    textSum += segment.tokenLogProbs[i];
                    ++textTokens;
                }
            }
            // The average over this segment's text tokens alone, whereas avgLogProb is that of the
            // whole window and the same in each of its segments.
            segment.textLogProb = textTokens > 0 ? float(textSum / textTokens) : decoded.avgLogProb;
            segment.avgLogProb = decoded.avgLogProb;
            segment.compressionRatio = decoded.compressionRatio;
            segment.noSpeechProb = decoded.noSpeechProb;
            segment.temperature = decoded.temperature;
            segment.fittedWindow = window.lastTimestamp >= 0;
            // A piece with timestamps only is dropped. The id was taken from the list's size, so
            // dropping one leaves no gap in the numbering.
            if (segment.tokens.isEmpty()
                || std::none_of(tokens.begin(), tokens.end(), [&](int x) { return t.isText(x); }))
                return;
            texts.append(t.decode(tokens));
            result.segments.append(segment);
        };
        // In a window that starts at 30 s, timestamp index 50 is 31 s.
        auto timeOf = [&](int token) {
            return offset + float(token - t.timestampBegin()) * WhisperTokenizer::secondsPerTimestamp;
        };

        const QList<int> &tokens = decoded.tokens;
        const qsizetype n = tokens.size();
        // True for text closed by a single timestamp: the last segment is complete, and nothing of
        // it needs decoding again.
        const bool singleTimestampEnding = n >= 2 && !t.isTimestamp(tokens[n - 2]) && t.isTimestamp(tokens[n - 1]);
        std::vector<qsizetype> pairs; // indices i where tokens[i-1] and tokens[i] are both timestamps
        for (qsizetype i = 1; i < n; ++i) {
            if (t.isTimestamp(tokens[i]) && t.isTimestamp(tokens[i - 1]))
                pairs.push_back(i);
        }
        int advance = segmentFrames;
        // [0.00, a, 1.00, 1.00, b, 2.40] has its pair at index 3 and ends with a single timestamp:
        // it gives segments 0–1.00 and 1.00–2.40, and the whole window is done. Without the 2.40
        // only the first is added, and seek moves 50 × 2 = 100 frames so that b is decoded again
        // from its start.
        if (!pairs.empty()) {
            std::vector<qsizetype> ends = pairs;
            if (singleTimestampEnding)
                ends.push_back(n);
            qsizetype last = 0;
            for (const qsizetype end : ends) {
                addSegment(last, end - last, timeOf(tokens[last]), timeOf(tokens[end - 1]));
                last = end;
            }
            if (!singleTimestampEnding) {
                // Continue from the last complete segment's end: the rest may be cut off.
                // A last timestamp at the window's start would move a single frame and
                // encode the same audio over and over: take the whole window then.
                const int position = tokens[last - 1] - t.timestampBegin();
                if (position > 0)
                    advance = std::min(segmentFrames, position * 2);
            }
        } else {
            float end = windowEnd;
            // Without a pair the window is one segment. It ends at its last timestamp that isn't
            // zero, or else at the end of the audio in the window.
            for (qsizetype i = n - 1; i >= 0; --i) {
                if (t.isTimestamp(tokens[i]) && tokens[i] != t.timestampBegin()) {
                    end = timeOf(tokens[i]);
                    break;
                }
            }
            addSegment(0, n, offset, end);
        }
        // At least one frame, so the loop comes to an end.
        seek += std::max(1, advance);
    }
    result.language = language;
    result.text = texts.join(QString());
    return { result };
}

} // namespace velmora::whisper
