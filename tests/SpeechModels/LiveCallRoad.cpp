#include "LiveCallRoad.h"

#include "AppState/SavedCalls/SavedCalls.h"
#include "AppState/StoreTestSeam.h"
#include "Audio/Permissions.h"
#include "Audio/WAVEncoder.h"
#include "Persistence/SessionStore.h"
#include "Platform/Settings/UserDefaults.h"
#include "Platform/Sha256.h"
#include "Transcription/TranscriptionEngineFactory.h"
#include "support/PiperSpeech.h"
#include "support/SpeechFixture.h"
#include "support/TestPaths.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <functional>
#include <optional>

using namespace Qt::StringLiterals;

namespace velmora::test {

namespace {

// Bumped whenever what an engine hears in a whole recording may have changed without its model,
// its options or the audio changing: a change to the decoding code of either engine (the runtime,
// its clean-up of the text) or to how the tests hand it the recording.
constexpr int wholeRecordingVersion = 3;

// The voice name picks the synthesiser: "piper:en_US-john-medium" loses its first six characters
// and goes to Piper, any other name goes to SpeechFixture. The words per minute count only for the
// latter. A failure gives nullopt, and `error` must point to a string because it is written
// through without a check.
std::optional<std::vector<float>> speech(const QString &text, const QString &voice, int wordsPerMinute, QString *error)
{
    QString path;
    if (voice.startsWith(u"piper:"_s)) {
        // At the voice's own pace.
        path = PiperSpeech::make(text, voice.mid(6), 1.0, error);
    } else {
        SpeechOptions options;
        options.voice = voice;
        options.wordsPerMinute = wordsPerMinute;
        // The speak functions lay the pauses themselves, counted in samples, so no padding is
        // asked for here; extra silence would shift every gap and spoken range.
        options.padSeconds = 0.0;
        options.dither = false;
        path = SpeechFixture::make(text, options, error);
    }
    if (path.isEmpty())
        return std::nullopt;
    std::vector<float> samples = SpeechFixture::readWav(path).samples;
    // A path alone does not prove there is audio: a file that yields no samples is a failure too,
    // otherwise a turn would silently become a zero-length range.
    if (samples.empty()) {
        *error = u"no speech was read back from "_s + path;
        return std::nullopt;
    }
    return samples;
}

// The samples from the first to the last above the level of espeak-ng's own silence.
std::vector<float> withoutQuietEdges(const std::vector<float> &samples)
{
    const auto loud = [](float s) { return std::abs(s) > 0.004f; };
    const auto first = std::find_if(samples.begin(), samples.end(), loud);
    // The base of a reverse iterator points one past the element it found, so the last loud sample
    // stays in the range. For 0, 0.1, 0, 0.2, 0 the result is 0.1, 0, 0.2: quiet inside the speech
    // is kept.
    const auto last = std::find_if(samples.rbegin(), samples.rend(), loud).base();
    // With no loud sample `first` is the end and `last` the beginning, so the test fails and the
    // result is empty instead of an invalid range.
    return first < last ? std::vector<float>(first, last) : std::vector<float> {};
}

// Piper's speech closed up: its 10 ms blocks under `level` at either end left out, and every run
// of them inside it cut to 60 ms (piper breathes after a phrase, and its quiet tails sit above
// espeak-ng's silence).
std::vector<float> closedUp(const std::vector<float> &samples, double level)
{
    // At 160 samples for 10 ms, six blocks make 960 samples, or 60 ms.
    constexpr size_t block = 160, longestKept = 6;
    std::vector<float> kept;
    // Quiet is held here until speech follows it. That is how a pause inside the speech can be
    // told from the tail, which is still waiting when the loop ends and is dropped.
    std::vector<float> quiet;
    for (size_t at = 0; at < samples.size(); at += block) {
        const size_t end = std::min(samples.size(), at + block);
        double sum = 0;
        for (size_t i = at; i < end; ++i)
            sum += double(samples[i]) * samples[i];
        // Dividing by the real length keeps the level right for a short last block.
        if (std::sqrt(sum / double(end - at)) < level) {
            // Quiet before the first loud block is skipped because nothing has been kept yet.
            // Later on, the first six blocks of a run are stored and the rest ignored, so a pause
            // of 20 blocks comes out as 6.
            if (!kept.empty() && quiet.size() < longestKept * block)
                quiet.insert(quiet.end(), samples.begin() + qsizetype(at), samples.begin() + qsizetype(end));
            continue;
        }
        kept.insert(kept.end(), quiet.begin(), quiet.end());
        quiet.clear();
        kept.insert(kept.end(), samples.begin() + qsizetype(at), samples.begin() + qsizetype(end));
    }
    return kept;
}

// Pink noise of RMS `level`, from a fixed seed (Paul Kellet's filter over white noise).
std::vector<float> pinkNoise(size_t count, double level)
{
    std::vector<double> noise(count);
    quint64 seed = 0x9E3779B97F4A7C15ull;
    double b0 = 0, b1 = 0, b2 = 0, b3 = 0, b4 = 0, b5 = 0, b6 = 0;
    for (double &sample : noise) {
        // A linear congruential step that relies on unsigned wrap-around. The same seed gives the
        // same noise on every run, which keeps the audio, and so the cache key of a whole
        // recording, stable.
        seed = seed * 6364136223846793005ull + 1442695040888963407ull;
        // The top 53 bits fit a double exactly. Divided by 2^53 they lie in [0, 1), and the last
        // step stretches that to [-1, 1).
        const double white = double(seed >> 11) / double(1ull << 53) * 2.0 - 1.0;
        b0 = 0.99886 * b0 + white * 0.0555179;
        b1 = 0.99332 * b1 + white * 0.0750759;
        b2 = 0.96900 * b2 + white * 0.1538520;
        b3 = 0.86650 * b3 + white * 0.3104856;
        b4 = 0.55000 * b4 + white * 0.5329522;
        b5 = -0.7616 * b5 - white * 0.0168980;
        // `b6` is read before it is updated below, so it carries the previous white sample.
        // Swapping the two lines would change the filter.
        sample = b0 + b1 + b2 + b3 + b4 + b5 + b6 + white * 0.5362;
        b6 = white * 0.115926;
    }
    double sum = 0;
    for (const double sample : noise)
        sum += sample * sample;
    // The filter's own gain is unknown, so the RMS is measured and scaled to `level`. A count of
    // zero would divide by zero, hence the guard.
    const double scale = count ? level / std::sqrt(sum / double(count)) : 0;
    std::vector<float> result(count);
    std::transform(noise.begin(), noise.end(), result.begin(), [&](double s) { return float(s * scale); });
    return result;
}

QByteArray wav(const std::vector<float> &samples)
{
    std::vector<qint16> pcm(samples.size());
    // Clamping comes before the conversion because a sample of 1.2 would become 39320, beyond what
    // qint16 holds. Full scale maps to 32767 on both sides.
    std::transform(samples.begin(), samples.end(), pcm.begin(),
        [](float s) { return qint16(std::lround(std::clamp(s, -1.0f, 1.0f) * 32767.0f)); });
    return WAVEncoder::encode(pcm, liveCallSampleRate);
}

} // namespace

// Each number is the pause in seconds since the end of the turn before, whichever side spoke it.
// The -0.5 makes the near side start half a second before the far side has finished, and 4.5 and
// 3.0 leave long silences. The list is built on the first call and lives as long as the program.
const std::vector<CallTurn> &planningCallTurns()
{
    static const std::vector<CallTurn> turns {
        { false, u"Good morning, this is Daniel from the planning team. Thanks for making time today."_s, 0.5 },
        { true, u"Morning Daniel, happy to help. I have the numbers from last quarter in front of me."_s, 0.6 },
        { false, u"Great. Can you walk me through the revenue and the hiring plan?"_s, 0.5 },
        { true, u"Of course. Revenue came in at four point two million, about eleven percent above the forecast."_s,
            0.7 },
        { true, u"Most of the growth came from the enterprise accounts in Germany and Japan."_s, 0.3 },
        { true, u"The consumer side was flat. On hiring, we planned for twenty new engineers and signed fourteen."_s,
            0.4 },
        { true, u"Six offers are still open, and we expect answers by the end of March."_s, 0.3 },
        { true, u"The budget for contractors is almost used up, so we need a decision before the board meeting."_s,
            0.5 },
        { true, u"Priya will send the detailed report to everyone on Thursday."_s, 0.3 },
        { false, u"That sounds good. Who owns the contractor budget right now?"_s, 4.5 },
        { true, u"Marcus owns it until the end of the month, then it moves to the finance team."_s, 0.6 },
        { false, u"Okay, let us set up a call with Marcus on Monday at nine."_s, -0.5 },
        { true, u"I will send the invitation this afternoon."_s, 0.5 },
        { false, u"Before we finish, where does the budget for the new office stand?"_s, 3.0 },
        { true, u"The new office in Lisbon costs two hundred and fifty thousand euros this year."_s, 0.6 },
        { true, u"We signed the lease on the first of May, and the team moves in after the summer."_s, 0.3 },
        { false, u"Good. Please send me the contract when you can, and copy Elena."_s, 0.5 },
        { true, u"Will do. I will talk to you next week."_s, 0.5 },
        { false, u"Perfect. Thank you, and have a good weekend."_s, 0.6 },
    };
    return turns;
}

// The far side has its own voice and pace here, overriding the defaults in speakCall. Its last
// reply comes 3.4 seconds after the question, while the earlier ones follow after 0.6.
const std::vector<CallTurn> &lateReplyTurns()
{
    static const QString voice = u"en-us+m3"_s;
    static const std::vector<CallTurn> turns {
        { false, u"Did the vendor send the new prices?"_s, 0.5 },
        { true, u"They did, and the prices went up again."_s, 0.6, voice, 160 },
        { false, u"Let me check the line. Can you hear me well?"_s, 0.5 },
        { true, u"Yes, loud and clear."_s, 0.6, voice, 160 },
        { false, u"So we go back to them with a counter offer?"_s, 0.5 },
        { true, u"Agreed. I will send the notes to everyone after this call."_s, 3.4, voice, 160 },
    };
    return turns;
}

// Every turn is on the far side, so speakCall leaves the mic track silent. The first text opens
// with two names and has no full stop, although a pause follows it.
const std::vector<CallTurn> &namesFirstTurns()
{
    static const std::vector<CallTurn> turns {
        { true, u"Leopold and Saoirse moved the launch of the mobile app to the second week of June after the review"_s,
            0.5 },
        { true, u"The marketing team has already changed its plans."_s, 0.3 },
        { true, u"Nothing else moves with it."_s, 0.3 },
    };
    return turns;
}

// Plain sentences without gaps or voices: speakMonologue gives them one voice and one fixed pause.
const QStringList &releaseMonologue()
{
    static const QStringList sentences {
        u"Let me give you the full picture of the release before we close the quarter."_s,
        u"The mobile app passed its security review on the second of June."_s,
        u"The desktop version still has three open issues, and Hannah is fixing the last of them."_s,
        u"We moved the launch event to the fourteenth, because the venue in Berlin was booked."_s,
        u"Marketing has prepared two campaigns, one for existing customers and one for new ones."_s,
        u"The support team will double its hours during the first week after the launch."_s,
        u"We expect about eight hundred new accounts in the first month."_s,
        u"If the numbers are lower, we will extend the trial from fourteen to thirty days."_s,
        u"The pricing stays the same for everyone who signs up before the end of July."_s,
        u"Our partners in Canada will get the new version one week later than everyone else."_s,
        u"Sales wants a short video for each feature, and the design team has already started on them."_s,
        u"The server costs went up by nine percent, mostly because of the new backups."_s,
        u"Finally, please send your questions to Oliver by Wednesday, so he can answer them in the next update."_s,
    };
    return sentences;
}

// Neighbouring sentences have different voices and the texts carry no punctuation. Joined by
// speakUnbroken, the change of voice is what marks a boundary, so keep both properties when adding
// a sentence.
const std::vector<VoicedSentence> &handoverTurns()
{
    static const std::vector<VoicedSentence> sentences {
        { u"en-us"_s, u"So the first thing on my list is the supplier contract for the north warehouse"_s },
        { u"en-gb"_s, u"Right and the legal team wants the signed copy back before the end of the week"_s },
        { u"en-gb-scotland"_s, u"I can take that one because I already spoke with their account manager"_s },
        { u"en-us+f3"_s, u"Good then let us talk about the delivery dates that were dropped by the carrier"_s },
        { u"en-gb-x-rp"_s, u"They promised a new schedule and I expect it in the morning"_s },
        { u"en-us"_s, u"Once it arrives we share it with the store managers and ask for their feedback"_s },
        { u"en-gb"_s, u"That works for me and I will book a short review with the whole group"_s },
        { u"en-gb-scotland"_s, u"Please include the people from customer service as well"_s },
    };
    return sentences;
}

// The same idea with Piper voices, where the prefix also makes speakUnbroken choose the trimming
// suited to Piper.
const std::vector<VoicedSentence> &piperHandoverTurns()
{
    static const std::vector<VoicedSentence> sentences {
        { u"piper:en_US-ljspeech-medium"_s,
            u"Should we begin with the hiring numbers or would you rather hear about the new warehouse first"_s },
        { u"piper:en_US-john-medium"_s,
            u"Let us start with the warehouse because the lease has to be signed before the end of the month"_s },
        { u"piper:en_GB-cori-high"_s, u"The landlord agreed to lower the rent if we take the second floor as well"_s },
        { u"piper:en_US-ljspeech-medium"_s,
            u"That sounds like a fair deal but the finance team still has to approve the extra space"_s },
        { u"piper:en_US-john-medium"_s, u"Then I will send them the floor plans tonight and we decide on Friday"_s },
    };
    return sentences;
}

const QStringList &noisyRoomSentences()
{
    static const QStringList sentences {
        u"Thanks for joining from the office today."_s,
        u"The heating fan is loud in here, so tell me if you can't hear me."_s,
        u"We finished the customer survey last week and the results are mostly good."_s,
        u"People like the new checkout, but many of them still find the search page slow."_s,
        u"Laura thinks the slow part is the image loading, not the search itself."_s,
        u"Her team will measure it on real phones before we change anything."_s,
        u"If she is right, the fix is small and we can ship it with the next update."_s,
        u"Let us meet again when the measurements are done."_s,
    };
    return sentences;
}

// Places the turns on two tracks that share one timeline. If any turn cannot be spoken the whole
// call is given up, so a caller never gets a partial script.
std::optional<SpokenCall> speakCall(const std::vector<CallTurn> &turns, QString *error)
{
    SpokenCall call;
    size_t end = 0;
    QStringList mic, system;
    for (const CallTurn &turn : turns) {
        QString voice = turn.far ? u"en-gb"_s : u"en-us"_s;
        int wordsPerMinute = turn.far ? 175 : 160;
        // An empty voice or a pace of zero in the turn keeps the default of its side.
        if (!turn.voice.isEmpty())
            voice = turn.voice;
        if (turn.wordsPerMinute > 0)
            wordsPerMinute = turn.wordsPerMinute;
        const auto spoken = speech(turn.text, voice, wordsPerMinute, error);
        if (!spoken)
            return std::nullopt;
        // The sum is made in double because the gap can be negative, and is held at zero before
        // the cast, since a negative value has no valid size_t. At 16 kHz, an end of 80000 and a
        // gap of -0.5 give a start of 72000.
        const size_t start = size_t(std::max<double>(0, double(end) + turn.gapBefore * liveCallSampleRate));
        std::vector<float> &track = turn.far ? call.system : call.mic;
        // Both tracks grow together to the longest end so far. The old sizes count as well,
        // because a short overlapping turn may finish before the one it interrupts.
        const size_t length = std::max({ call.mic.size(), call.system.size(), start + spoken->size() });
        call.mic.resize(length, 0.0f);
        call.system.resize(length, 0.0f);
        // The samples replace what is on the track and are not mixed in, so a negative gap belongs
        // only where the speaker changes sides.
        std::copy(spoken->begin(), spoken->end(), track.begin() + qsizetype(start));
        // The next gap counts from the end of this turn, not from the end of the tracks, which can
        // be later after an overlap.
        end = start + spoken->size();
        (turn.far ? call.systemSpoken : call.micSpoken).push_back({ start, end });
        (turn.far ? system : mic).append(turn.text);
    }
    // One second of silence closes the call. The system track then takes its length from the mic
    // track, so this order keeps the two equal, as feed needs.
    call.mic.resize(call.mic.size() + liveCallSampleRate, 0.0f);
    call.system.resize(call.mic.size(), 0.0f);
    call.micSaid = mic.join(u' ');
    call.systemSaid = system.join(u' ');
    call.micSentences = mic;
    call.systemSentences = system;
    return call;
}

// Puts all the speech on the system track and a silent mic track of the same length beside it. The
// mic texts and ranges stay empty.
std::optional<SpokenCall> speakMonologue(const QStringList &sentences, QString *error)
{
    SpokenCall call;
    for (const QString &sentence : sentences) {
        const auto spoken = speech(sentence, u"en-us"_s, 170, error);
        if (!spoken)
            return std::nullopt;
        // The range is taken before the insert, while the size of the track is still the start of
        // the sentence. The pause added afterwards lies outside it.
        call.systemSpoken.push_back({ call.system.size(), call.system.size() + spoken->size() });
        call.system.insert(call.system.end(), spoken->begin(), spoken->end());
        call.system.insert(call.system.end(), size_t(liveCallSampleRate / 5), 0.0f); // a breath
    }
    call.mic.assign(call.system.size(), 0.0f);
    call.systemSaid = sentences.join(u' ');
    call.systemSentences = sentences;
    return call;
}

// Joins the sentences with no pause added, so the end of one spoken range is the start of the
// next. The pace of 175 has no effect on Piper voices.
std::optional<SpokenCall> speakUnbroken(const std::vector<VoicedSentence> &sentences, QString *error)
{
    SpokenCall call;
    for (const VoicedSentence &sentence : sentences) {
        const auto spoken = speech(sentence.text, sentence.voice, 175, error);
        if (!spoken)
            return std::nullopt;
        // Each synthesiser needs its own trimming: a per-sample threshold at the edges for
        // espeak-ng, a block level of 0.015 for Piper, whose inner pauses are shortened as well.
        // Ranges are measured on the trimmed samples.
        const std::vector<float> voiced
            = sentence.voice.startsWith(u"piper:"_s) ? closedUp(*spoken, 0.015) : withoutQuietEdges(*spoken);
        call.systemSpoken.push_back({ call.system.size(), call.system.size() + voiced.size() });
        call.system.insert(call.system.end(), voiced.begin(), voiced.end());
        call.systemSentences.append(sentence.text);
    }
    call.mic.assign(call.system.size(), 0.0f);
    call.systemSaid = call.systemSentences.join(u' ');
    return call;
}

// Adds noise to the system track only; the mic track stays silent. The noise also fills the pauses
// between sentences, so the track has no digital silence left.
std::optional<SpokenCall> speakUnderNoise(const QStringList &sentences, double noiseDbfs, QString *error)
{
    std::optional<SpokenCall> call = speakMonologue(sentences, error);
    if (!call)
        return std::nullopt;
    // Decibels relative to full scale become a linear RMS: -40 gives 10^-2, or 0.01.
    const std::vector<float> noise = pinkNoise(call->system.size(), std::pow(10.0, noiseDbfs / 20.0));
    std::transform(call->system.begin(), call->system.end(), noise.begin(), call->system.begin(), std::plus<float>());
    return call;
}

// The result is in samples, but measured in whole blocks counted from the start. Two quiet blocks,
// a loud one and three quiet ones give the length of three blocks; quiet that shares a block with
// loud speech may not count. No samples give zero.
size_t longestQuiet(const std::vector<float> &samples, double level)
{
    size_t longest = 0, run = 0;
    for (size_t at = 0; at < samples.size(); at += liveCallBlock) {
        const size_t end = std::min(samples.size(), at + liveCallBlock);
        double sum = 0;
        for (size_t i = at; i < end; ++i)
            sum += double(samples[i]) * samples[i];
        run = std::sqrt(sum / double(end - at)) < level ? run + (end - at) : 0;
        longest = std::max(longest, run);
    }
    return longest;
}

// Both callbacks must have been stored by a started capture, and `at` must not exceed the track
// length, or the unsigned subtraction below wraps round.
void LiveRoadCaptures::feed(const SpokenCall &call, size_t at) const
{
    const AudioFormat format { liveCallSampleRate, 1, AudioFormat::SampleType::float32, true };
    // The last block may be shorter. The count comes from the mic track alone and is used for
    // both, which is why the tracks must be equally long.
    const qsizetype count = qsizetype(std::min(liveCallBlock, call.mic.size() - at));
    system(AudioBuffer::interleaved(format, call.system.data() + at, count));
    mic(AudioBuffer::interleaved(format, call.mic.data() + at, count));
}

// The capture lambdas keep the raw `captures` pointer, so it has to outlive the state built from
// these dependencies.
AppStateDependencies liveRoadDependencies(
    LiveRoadCaptures *captures, Clock *clock, std::function<std::shared_ptr<TranscriptionService>()> makeEngine)
{
    AppStateDependencies dependencies;
    dependencies.storeClock = clock;
    // The engine choice and the other arguments are ignored: whatever settings the app passes, it
    // gets what `makeEngine` returns.
    dependencies.transcriptionServiceFactory = [makeEngine = std::move(makeEngine)](TranscriptionEngine, QString,
                                                   QString, QString, std::optional<QString>) { return makeEngine(); };
    // Both permissions are answered at once as granted, so a run does not depend on the rights of
    // the machine or wait for a prompt.
    dependencies.hooks.microphonePermissionOverride
        = [](TaskContext) -> QCoro::Task<Permission> { co_return Permission::granted; };
    dependencies.hooks.screenRecordingPermissionOverride = [](TaskContext) -> QCoro::Task<bool> { co_return true; };
    AppStateDependencies::CaptureStandIns standIns;
    // Starting opens no device. It only stores the callback, and audio arrives when the test calls
    // feed.
    standIns.startSystem
        = [captures](TaskContext, std::function<void(const AudioBuffer &)> onBuffer) -> QCoro::Task<void> {
        captures->system = std::move(onBuffer);
        co_return;
    };
    standIns.stopSystem = [](TaskContext) -> QCoro::Task<void> { co_return; };
    standIns.startMicrophone
        = [captures](TaskContext, bool, std::function<void(const AudioBuffer &)> onBuffer) -> QCoro::Task<void> {
        captures->mic = std::move(onBuffer);
        co_return;
    };
    // Stopping leaves the stored callbacks in place, so a later feed would still call them.
    standIns.stopMicrophone = [] {};
    dependencies.hooks.captureStandIns = standIns;
    return dependencies;
}

void readyLiveRoad(AppState &state)
{
    appstate::StoreTestSeam::dropTranscriber(state);
    // This goes to the standard defaults and not into the state, so it remains set after the state
    // is gone.
    UserDefaults::standard().setBool(u"consent.recording"_s, true);
}

// Runs the manual clock's work and the Qt event loop in turn until `done` holds. It returns false
// once the guard has run out. The condition is tested before the deadline, so it is checked at
// least once and a success on the last pass still counts.
bool settleUntil(ManualClock &clock, const std::function<bool()> &done, std::chrono::minutes guard)
{
    QTimer backstop;
    // The wait below blocks until an event arrives. This timer supplies one about every 20 ms, so
    // the condition and the deadline are looked at again even when nothing else happens.
    backstop.start(std::chrono::milliseconds(20));
    // The guard runs in real time, not on the manual clock, because decoding takes real time.
    const QDeadlineTimer deadline(guard);
    for (;;) {
        clock.settle();
        if (done())
            return true;
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
}

ShownTranscript shownTranscript(const AppState &state)
{
    ShownTranscript shown;
    // Any source other than the mic counts as the system side. A space goes before each text, so a
    // side with lines begins with one; `lines` holds the texts unchanged and in order.
    for (const TranscriptEntry &line : state.recordingState().transcript.value()) {
        (line.source() == TranscriptSource::mic ? shown.mic : shown.system) += u' ' + line.text();
        shown.lines.append(line.text());
    }
    return shown;
}

// No value means that there is no store or that the current session is not in it. An empty list
// means that the session was saved without lines.
std::optional<QStringList> savedLines(const AppState &state)
{
    const auto store = state.savedCalls().sessionStore();
    if (!store)
        return std::nullopt;
    for (const SavedSession &session : store->list())
        if (session.id == state.contextState().currentSessionID) {
            QStringList lines;
            for (const TranscriptEntry &line : session.entries)
                lines.append(line.text());
            return lines;
        }
    return std::nullopt;
}

// The macro tells how this file was compiled. The answer is part of the cache key, so texts from
// optimised and unoptimised builds are kept apart.
QString decodeBuildKind()
{
#ifdef __OPTIMIZE__
    return u"optimised"_s;
#else
    return u"unoptimised"_s;
#endif
}

// Hashes the contents one after another, without names or lengths, so the order of the paths
// matters. One unreadable file gives an empty result, which wholeRecording takes as a reason not
// to use its cache.
QByteArray filesDigest(const QStringList &paths)
{
    Sha256 digest;
    for (const QString &path : paths) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return {};
        const qint64 size = file.size();
        // A file without bytes cannot be mapped and adds nothing to the digest, so it is passed
        // over and not treated as a failure.
        if (size == 0)
            continue;
        // Mapped: the weights are hundreds of megabytes.
        const uchar *bytes = file.map(0, size);
        if (!bytes)
            return {};
        digest.addData(QByteArrayView(reinterpret_cast<const char *>(bytes), size));
        file.unmap(const_cast<uchar *>(bytes));
    }
    return digest.result();
}

WholeRecordingKey whisperWholeRecordingKey(const QString &model, const QByteArray &digest)
{
    // The options are plain words that nothing ties to the real settings. When the engine is set
    // up differently the text must change too, or old cached results will be returned.
    return { u"whisper "_s + model, digest, u"the app's factory, language en, 2 threads, a stream of its own"_s };
}

// The digest covers the configuration, the weights and the tokenizer, and is worked out again on
// each call, so keep the key if it is needed more than once. The thread count is part of the
// options and gives separate entries.
WholeRecordingKey parakeetWholeRecordingKey(const QString &folder, int threads)
{
    const QDir dir(folder);
    return { u"parakeet-tdt-0.6b-v3"_s,
        filesDigest({ dir.filePath(u"config.json"_s), dir.filePath(u"model.safetensors"_s),
            dir.filePath(u"tokenizer.model"_s) }),
        u"the app's factory, live Parakeet, language en, %1 threads, a stream of its own"_s.arg(threads) };
}

std::shared_ptr<TranscriptionService> parakeetEngine(UserDefaults &defaults, std::shared_ptr<ParakeetRuntime> runtime)
{
    // Set before the factory is called, since the factory is handed these defaults. The value
    // stays in them afterwards.
    defaults.setBool(u"transcription.parakeetLive"_s, true);
    TranscriptionEngineFactory::Environment engines;
    // Granite is reported as not ready and its warm-up does nothing, which keeps it out of a
    // Parakeet run.
    engines.graniteModelsReady = [] { return false; };
    engines.kickGraniteWarmUp = [] {};
    engines.parakeetRuntime = std::move(runtime);
    return TranscriptionEngineFactory::make(
        defaults, TranscriptionEngine::local, u"en"_s, {}, u"base"_s, false, false, false, {}, {}, engines);
}

// Returns the cached text if there is one, with true as the second value, and otherwise runs
// `decode` and returns false. `decode` gets the same WAV bytes that are hashed, so changed audio
// leads to a new entry.
WholeRecording wholeRecording(const WholeRecordingKey &key, const std::vector<float> &samples,
    const std::function<QString(const QByteArray &wav)> &decode)
{
    const QByteArray bytes = wav(samples);
    Sha256 digest;
    // The three texts are filled in by one call, so a percent sign inside one of them is not taken
    // for a placeholder.
    digest.addData(
        u"%1\n%2\n%3\n%4\n"_s.arg(wholeRecordingVersion).arg(key.engine, key.options, decodeBuildKind()).toUtf8());
    digest.addData(key.modelDigest);
    digest.addData(bytes);
    const QString folder = sharedFixtureCacheDir() + u"/whole-recordings"_s;
    QDir().mkpath(folder);
    const QString path = folder + u'/' + QString::fromLatin1(digest.result().toHex()) + u".txt"_s;
    // An empty model digest skips the lookup, because two different models could then share a
    // name. A file that exists but is empty is still a hit: the engine heard nothing.
    if (QFile file(path); !key.modelDigest.isEmpty() && file.open(QIODevice::ReadOnly))
        return { QString::fromUtf8(file.readAll()), true };
    WholeRecording heard { decode(bytes), false };
    // Kept only when the model could be named by its bytes; written whole or not at all.
    if (!key.modelDigest.isEmpty()) {
        // Failing to open or write the file does not affect the result; the recording is simply
        // decoded again next time.
        QSaveFile file(path);
        if (file.open(QIODevice::WriteOnly)) {
            file.write(heard.text.toUtf8());
            file.commit();
        }
    }
    return heard;
}

} // namespace velmora::test
