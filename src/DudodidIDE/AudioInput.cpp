/*
 * Turns a media file into mono float samples at a requested rate. The load function rejects
 * missing or non-regular input, then decodes in-process with libsndfile; if that throws anything
 * but a GraniteOperationError, it runs ffmpeg as a child process and collects raw samples from a
 * pipe. The direct path mixes channels itself and sends blocks through a soxr resampler when the
 * rates differ, while the ffmpeg path leaves both jobs to the child. Both paths apply the same
 * frame cap and consult the cancellation token. The text of the direct failure is kept, so that
 * the error for an absent ffmpeg can show both causes.
 */
#include "DudodidIDE/AudioInput.h"

#include "DudodidIDE/GraniteCancellationToken.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>
#include <QtEndian>

#include <sndfile.h>
#include <soxr.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// Handed to posix_spawn so that ffmpeg inherits this process's environment.
extern char **environ;

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

// A URL without the file scheme falls back to its path component, so a plain path stored in a QUrl
// still works.
QString pathOf(const QUrl &location)
{
    return location.isLocalFile() ? location.toLocalFile() : location.path();
}

QString lastComponent(const QUrl &location)
{
    return QFileInfo(pathOf(location)).fileName();
}

// Keeps an unset PATH distinguishable from one that is set but empty, which yields an empty
// string.
QString searchPathDetail()
{
    const QByteArray path = qgetenv("PATH");
    return qEnvironmentVariableIsSet("PATH") ? QString::fromLocal8Bit(path) : u"<unset>"_s;
}

// The number is the enumerator's value plus one, padded to three digits: value 0 gives
// GMLX-AUDIO-001. Reordering the enumerators therefore changes the published codes.
QString codeFor(GraniteAudioError::Kind kind)
{
    return u"GMLX-AUDIO-%1"_s.arg(int(kind) + 1, 3, 10, QChar(u'0'));
}

// Counted in frames, not samples: a stereo block holds 131072 floats.
constexpr qsizetype blockFrames = 65536;
// Bounds how long the ffmpeg loop waits before it looks at the child and the cancellation token
// again.
constexpr int pollMilliseconds = 50;
// A cap on the bytes kept for the error message; whatever ffmpeg writes beyond it is still read,
// then dropped.
constexpr qsizetype stderrLimit = 64 * 1024;

QString frameLimitDetails(std::int64_t frames)
{
    return u"frame_count=%1 exceeds %2"_s.arg(frames).arg(GraniteAudioInput::maximumFrames);
}

void appendSamples(QList<float> &output, const float *samples, qsizetype count)
{
    const qsizetype at = output.size();
    output.resize(at + count);
    std::copy_n(samples, count, output.begin() + at);
}

// Mono float samples from one rate to another, fed block by block.
class Resampler final
{
public:
    // The ratio is output frames per input frame and serves only to size buffers; 48000 to 16000
    // gives one third. The single channel passed to soxr means callers must mix down first.
    Resampler(int sourceRate, int targetRate)
        : m_ratio(double(targetRate) / sourceRate)
    {
        soxr_error_t failure = nullptr;
        const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
        const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
        m_soxr = soxr_create(sourceRate, targetRate, 1, &failure, &io, &quality, nullptr);
        if (failure || !m_soxr)
            throw GraniteAudioError::conversionFailed(u"unable to create resampler"_s);
    }
    ~Resampler() { soxr_delete(m_soxr); }
    Q_DISABLE_COPY_MOVE(Resampler)

    void push(const float *input, qsizetype frames, QList<float> &output)
    {
        // Room for the expected output plus slack for samples soxr held back earlier. At a ratio
        // of one third, 65536 input frames give 21846 + 64 = 21910 floats.
        std::vector<float> block(size_t(std::ceil(double(frames) * m_ratio)) + 64);
        qsizetype offset = 0;
        // One call may take only part of the input, so the loop resumes after the consumed frames.
        // The break further down keeps a call that makes no progress from spinning forever.
        while (offset < frames) {
            size_t consumed = 0;
            size_t produced = 0;
            const soxr_error_t failure = soxr_process(
                m_soxr, input + offset, size_t(frames - offset), &consumed, block.data(), block.size(), &produced);
            if (failure)
                throw GraniteAudioError::conversionFailed(QString::fromUtf8(failure));
            append(block.data(), produced, output);
            offset += qsizetype(consumed);
            if (consumed == 0 && produced == 0)
                break;
        }
    }

    // Must follow the last push: a null input tells soxr that the stream has ended, and it then
    // releases the tail it was still holding. Without this the end of the audio would be missing.
    void finish(QList<float> &output)
    {
        std::vector<float> block(4096);
        for (;;) {
            size_t produced = 0;
            const soxr_error_t failure
                = soxr_process(m_soxr, nullptr, 0, nullptr, block.data(), block.size(), &produced);
            if (failure)
                throw GraniteAudioError::conversionFailed(QString::fromUtf8(failure));
            if (produced == 0)
                return;
            append(block.data(), produced, output);
        }
    }

private:
    // The cap is tested before the list grows, so the output never exceeds maximumFrames even when
    // upsampling turns an acceptable input into a longer one. The sum is made in 64 bits.
    static void append(const float *samples, size_t count, QList<float> &output)
    {
        if (std::int64_t(output.size()) + std::int64_t(count) > GraniteAudioInput::maximumFrames)
            throw GraniteAudioError::conversionFailed(
                u"resampled "_s + frameLimitDetails(std::int64_t(output.size()) + std::int64_t(count)));
        appendSamples(output, samples, qsizetype(count));
    }

    double m_ratio;
    soxr_t m_soxr = nullptr;
};

// unique_ptr skips its deleter for a null pointer, so sf_close is not called after a failed open.
struct SoundFileCloser
{
    void operator()(SNDFILE *file) const { sf_close(file); }
};

// Reads block by block, so only the mono result grows with the length of the file. Each exit by
// exception releases the file and the resampler through their destructors.
GraniteAudio decodeDirectly(const QUrl &location, int targetRate, const GraniteCancellationToken *token)
{
    SF_INFO info {};
    std::unique_ptr<SNDFILE, SoundFileCloser> file(
        sf_open(QFile::encodeName(pathOf(location)).constData(), SFM_READ, &info));
    if (!file)
        throw GraniteAudioError::noAudioTrack(location);
    const QString format = u"libsndfile format=0x%1; channels=%2; sample_rate=%3"_s.arg(info.format, 0, 16)
                               .arg(info.channels)
                               .arg(info.samplerate);
    if (info.channels < 1 || info.samplerate < 1)
        throw GraniteAudioError::invalidAudioFormat(u"no usable channel layout; format="_s + format);
    // Rejects on the count in the header before any decoding; the loop below counts the frames
    // actually read as well.
    if (info.frames > GraniteAudioInput::maximumFrames)
        throw GraniteAudioError::invalidAudioFormat(frameLimitDetails(info.frames) + u"; format="_s + format);

    // Left empty when the rates already match, in which case the samples are copied through
    // unaltered.
    std::optional<Resampler> resampler;
    if (info.samplerate != targetRate)
        resampler.emplace(info.samplerate, targetRate);

    const int channels = info.channels;
    std::vector<float> interleaved(size_t(blockFrames) * size_t(channels));
    std::vector<float> mono(static_cast<size_t>(blockFrames));
    QList<float> samples;
    if (!resampler)
        samples.reserve(qsizetype(std::max<sf_count_t>(info.frames, 0)));
    std::int64_t framesRead = 0;
    for (;;) {
        // Checked once per block, so a long file can be abandoned part way.
        if (token)
            token->checkCancellation(u"Audio loading"_s);
        const sf_count_t count = sf_readf_float(file.get(), interleaved.data(), blockFrames);
        if (count <= 0)
            break;
        framesRead += count;
        if (framesRead > GraniteAudioInput::maximumFrames)
            throw GraniteAudioError::invalidAudioFormat(frameLimitDetails(framesRead) + u"; format="_s + format);
        for (sf_count_t frame = 0; frame < count; ++frame) {
            float sum = 0;
            // Dividing before adding gives the average of the channels: 0.5 and 0.1 become 0.25 +
            // 0.05 = 0.3. The mix thus stays within the range of its inputs.
            for (int channel = 0; channel < channels; ++channel)
                sum += interleaved[size_t(frame) * size_t(channels) + size_t(channel)] / float(channels);
            mono[size_t(frame)] = sum;
        }
        if (resampler)
            resampler->push(mono.data(), qsizetype(count), samples);
        else
            appendSamples(samples, mono.data(), qsizetype(count));
    }
    // A read returns zero both at the end of the file and on failure; only the error state tells
    // them apart.
    if (sf_error(file.get()) != SF_ERR_NO_ERROR)
        throw Error(u"libsndfile read failed: "_s + QString::fromUtf8(sf_strerror(file.get())));
    if (resampler)
        resampler->finish(samples);
    return GraniteAudio { std::move(samples), targetRate, location };
}

// The first ffmpeg in an absolute PATH entry that is an executable regular file. Relative
// entries are skipped: they would run whatever the current folder holds.
std::optional<QByteArray> findFFmpeg()
{
    // An unset PATH reads as empty, splits into one empty entry and so ends in nullopt. As stat
    // follows symbolic links, a link to a regular file qualifies too.
    const QByteArray path = qgetenv("PATH");
    for (const QByteArray &directory : path.split(':')) {
        if (directory.isEmpty() || !directory.startsWith('/'))
            continue;
        const QByteArray candidate = directory + "/ffmpeg";
        struct stat status
        {
        };
        if (::stat(candidate.constData(), &status) == 0 && S_ISREG(status.st_mode)
            && ::access(candidate.constData(), X_OK) == 0)
            return candidate;
    }
    return std::nullopt;
}

// Owns both descriptors, with -1 marking an end that is already closed. Code that closes an end
// early must store -1, or the destructor would close that number a second time.
struct Pipe
{
    int read = -1;
    int write = -1;
    ~Pipe()
    {
        for (int end : { read, write }) {
            if (end >= 0)
                ::close(end);
        }
    }
};

void makePipe(Pipe &pipe)
{
    // Close-on-exec keeps these descriptors out of spawned programs unless they are duplicated on
    // purpose.
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0)
        throw std::system_error(errno, std::generic_category(), "pipe2");
    // Only our end is non-blocking: ffmpeg's stays as a program expects its output.
    ::fcntl(ends[0], F_SETFL, ::fcntl(ends[0], F_GETFL) | O_NONBLOCK);
    pipe.read = ends[0];
    pipe.write = ends[1];
}

// Spawns ffmpeg, drains both of its pipes until it has been reaped, and only then judges the
// result: cancellation first, then excess length, then exit status, then empty output.
GraniteAudio decodeWithFFmpeg(
    const QUrl &location, int targetRate, const GraniteCancellationToken *token, const QString &directDetails)
{
    const std::optional<QByteArray> program = findFFmpeg();
    if (!program)
        throw GraniteAudioError::ffmpegUnavailable(location, directDetails);

    // An absolute path starts with a slash, so a file name beginning with a dash cannot be taken
    // for an option.
    const QByteArray input = QFile::encodeName(QFileInfo(pathOf(location)).absoluteFilePath());
    const QByteArray rate = QByteArray::number(targetRate);
    // Asks for headerless little-endian 32-bit floats, one channel, at the target rate, which is
    // exactly what the conversion at the end expects. No shell is involved, so the path needs no
    // quoting.
    const std::vector<QByteArray> arguments { *program, "-hide_banner", "-loglevel", "error", "-i", input, "-f",
        "f32le", "-ac", "1", "-ar", rate, "pipe:1" };
    std::vector<char *> argv;
    // These pointers borrow from arguments, which must stay alive and unchanged until the spawn is
    // done.
    for (const QByteArray &argument : arguments)
        argv.push_back(const_cast<char *>(argument.constData()));
    argv.push_back(nullptr);

    Pipe output;
    Pipe errors;
    pid_t child = -1;
    try {
        makePipe(output);
        makePipe(errors);
        // A group of its own, so that a kill also reaches anything it started.
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attributes, 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // With an empty standard input ffmpeg cannot consume or wait for input meant for this
        // process.
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        // The duplicates do not inherit close-on-exec, so the child keeps them as its standard
        // streams while the original descriptors vanish at exec.
        posix_spawn_file_actions_adddup2(&actions, output.write, STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, errors.write, STDERR_FILENO);
        const int failure = posix_spawn(&child, program->constData(), &actions, &attributes, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
        // posix_spawn returns its error number instead of setting errno.
        if (failure != 0)
            throw std::system_error(failure, std::generic_category(), "posix_spawn");
    } catch (const std::system_error &failure) {
        throw GraniteAudioError::ffmpegLaunchFailed(location, u"error: "_s + QString::fromLocal8Bit(failure.what()));
    }
    ::close(output.write);
    // The parent has to give up its write ends, since a pipe reports end of file only once each
    // writer has closed it.
    output.write = -1;
    ::close(errors.write);
    errors.write = -1;

    // Both pipes are pumped on this thread while ffmpeg runs, so neither fills up and stalls it.
    QByteArray samples;
    QByteArray stderrBytes;
    bool exited = false;
    int status = 0;
    bool tooLong = false;
    QElapsedTimer sinceCancel;
    // The negative pid addresses the whole process group, which exists because the spawn made the
    // child its own group leader. Once the child is reaped its number may be reused, hence the
    // guard.
    const auto stop = [&](int signal) {
        if (!exited)
            ::kill(-child, signal);
    };
    for (;;) {
        // Rebuilt on each pass, because a pipe that reached its end drops out of the set.
        pollfd watched[2];
        nfds_t count = 0;
        for (int end : { output.read, errors.read }) {
            if (end >= 0)
                watched[count++] = pollfd { end, POLLIN, 0 };
        }
        if (count == 0 && exited)
            break;
        // Once ffmpeg has exited, only what its pipes already hold is read: something it left
        // running may keep them open.
        if (count > 0) {
            if (::poll(watched, count, exited ? 0 : pollMilliseconds) == 0 && exited)
                break;
        } else {
            // ffmpeg may close both streams before it exits; the pause keeps the wait for it from
            // becoming a busy loop.
            std::this_thread::sleep_for(std::chrono::milliseconds(pollMilliseconds));
        }
        for (nfds_t index = 0; index < count; ++index) {
            if (!(watched[index].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            char buffer[65536];
            const ssize_t got = ::read(watched[index].fd, buffer, sizeof buffer);
            // Nothing to read just now, which is different from the end of the stream, so the pipe
            // stays open.
            if (got < 0 && (errno == EINTR || errno == EAGAIN))
                continue;
            // Decided before any close, while the descriptor can still be matched against
            // output.read.
            const bool isOutput = watched[index].fd == output.read;
            if (got <= 0) {
                int &end = isOutput ? output.read : errors.read;
                ::close(end);
                end = -1;
                continue;
            }
            if (isOutput) {
                samples.append(buffer, got);
                // Four bytes make one sample. The flag limits the kill to one, and the loop goes
                // on until the child is reaped; the error is raised afterwards.
                if (std::int64_t(samples.size()) / 4 > GraniteAudioInput::maximumFrames && !tooLong) {
                    tooLong = true;
                    stop(SIGKILL);
                }
            } else if (stderrBytes.size() < stderrLimit) {
                // Keeps just what fits: with 65000 bytes stored, a read of 1000 adds 536.
                stderrBytes.append(buffer, std::min<qsizetype>(got, stderrLimit - stderrBytes.size()));
            }
        }
        if (!exited) {
            const pid_t done = ::waitpid(child, &status, WNOHANG);
            // A waitpid failure other than an interruption also counts as exited, since otherwise
            // the loop would never end.
            exited = done == child || (done < 0 && errno != EINTR);
        }
        if (token && token->isCancelled() && !exited) {
            // The clock starts on the first pass that sees the cancellation. Later passes repeat
            // SIGTERM until the grace period is over, then switch to SIGKILL.
            if (!sinceCancel.isValid())
                sinceCancel.start();
            stop(sinceCancel.elapsed() >= GraniteAudioInput::ffmpegKillGraceMilliseconds ? SIGKILL : SIGTERM);
        }
    }

    // Comes before the status checks, because an ffmpeg stopped on request would otherwise be
    // reported as a decoding failure.
    if (token)
        token->checkCancellation(u"ffmpeg audio decoding"_s);
    if (tooLong)
        throw GraniteAudioError::invalidAudioFormat(u"ffmpeg output "_s + frameLimitDetails(samples.size() / 4));
    // A death by signal is reported as the signal number, so SIGKILL gives 9.
    const int exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? WTERMSIG(status) : -1;
    if (exitStatus != 0) {
        // Stateless decoding treats a sequence cut off at the end as an error, and any error
        // replaces the whole text.
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        QString text = decoder.decode(stderrBytes);
        if (decoder.hasError())
            text = u"unknown ffmpeg error"_s;
        throw GraniteAudioError::ffmpegFailed(location, exitStatus, text);
    }
    // ffmpeg succeeded but delivered less than one complete sample.
    if (samples.size() < 4)
        throw GraniteAudioError::noAudioTrack(location);
    // The division drops an incomplete sample at the end: 10 bytes give 2 floats.
    QList<float> decoded(samples.size() / 4);
    for (qsizetype index = 0; index < decoded.size(); ++index) {
        // Reading through an integer makes the result independent of the host's byte order, and
        // memcpy moves the bits into the float without breaking aliasing rules.
        const quint32 bits = qFromLittleEndian<quint32>(samples.constData() + index * 4);
        std::memcpy(&decoded[index], &bits, sizeof bits);
    }
    return GraniteAudio { std::move(decoded), targetRate, location };
}

} // namespace

// The sentence is the readable message, while details carries key=value facts for diagnosis. The
// factories below pair each kind with its wording.
GraniteAudioError::GraniteAudioError(Kind kind, const QString &sentence, QString details)
    : GraniteDiagnosticError(codeFor(kind), sentence, std::move(details))
    , m_kind(kind)
{ }

GraniteAudioError GraniteAudioError::inputNotFound(const QUrl &location)
{
    const QString path = pathOf(location);
    return GraniteAudioError(Kind::inputNotFound, u"Input file was not found: "_s + path + u"."_s, u"path="_s + path);
}

// The sentence shows just the file name; the full path goes into the details.
GraniteAudioError GraniteAudioError::noAudioTrack(const QUrl &location)
{
    return GraniteAudioError(Kind::noAudioTrack,
        u"No readable audio track was found in "_s + lastComponent(location) + u"."_s, u"path="_s + pathOf(location));
}

GraniteAudioError GraniteAudioError::invalidAudioFormat(const QString &details)
{
    return GraniteAudioError(
        Kind::invalidAudioFormat, u"The direct audio decoder returned an unsupported format."_s, details);
}

GraniteAudioError GraniteAudioError::conversionFailed(const QString &text)
{
    return GraniteAudioError(Kind::conversionFailed, u"Audio resampling or conversion failed."_s, text);
}

// Carries the direct decoder's failure and the PATH that was searched, so one report explains why
// both routes were closed.
GraniteAudioError GraniteAudioError::ffmpegUnavailable(const QUrl &location, const QString &directDecoderDetails)
{
    return GraniteAudioError(Kind::ffmpegUnavailable,
        lastComponent(location)
            + u" could not be decoded directly and ffmpeg is not installed. Install ffmpeg with your distribution's package manager, or provide media the direct decoder can read (for example WAV, FLAC, Ogg Vorbis or MP3)."_s,
        u"path="_s + pathOf(location) + u"; direct_decoder="_s + directDecoderDetails + u"; PATH="_s
            + searchPathDetail());
}

GraniteAudioError GraniteAudioError::ffmpegLaunchFailed(const QUrl &location, const QString &details)
{
    return GraniteAudioError(Kind::ffmpegLaunchFailed, u"ffmpeg was found but could not be launched."_s,
        u"path="_s + pathOf(location) + u"; launch_error="_s + details);
}

GraniteAudioError GraniteAudioError::ffmpegFailed(
    const QUrl &location, std::int32_t exitStatus, const QString &stderrText)
{
    return GraniteAudioError(Kind::ffmpegFailed, u"ffmpeg could not decode the input media."_s,
        u"path="_s + pathOf(location) + u"; exit_status="_s + QString::number(exitStatus) + u"; stderr="_s
            + stderrText.trimmed());
}

// Blocks until decoding is finished or an exception is thrown. Both the token and the progress
// handler may be empty.
GraniteAudio GraniteAudioInput::load(const QUrl &url, int targetSampleRate,
    const GraniteCancellationToken *cancellationToken, const ProgressHandler &progressHandler)
{
    static const QString operation = u"Audio loading"_s;
    const QFileInfo file(pathOf(url));
    if (!file.exists())
        throw GraniteAudioError::inputNotFound(url);
    if (cancellationToken)
        cancellationToken->checkCancellation(operation);
    const auto report = [&](double fraction, const QString &message) {
        if (progressHandler)
            progressHandler(GraniteOperationProgress(GraniteOperationPhase::loadingAudio, fraction, message));
    };
    // Progress has two steps only: 0 here and 1 once samples are available.
    report(0, u"Loading "_s + file.fileName());
    // A pipe or device could block either decoder for good: only regular files are read.
    if (!file.isFile())
        throw GraniteAudioError::noAudioTrack(url);
    // Stands outside the try block, so a rate below 1 is refused at once instead of being passed
    // on to ffmpeg.
    if (targetSampleRate < 1)
        throw GraniteAudioError::conversionFailed(u"target_sample_rate="_s + QString::number(targetSampleRate));

    QString directDetails;
    try {
        GraniteAudio audio = decodeDirectly(url, targetSampleRate, cancellationToken);
        if (cancellationToken)
            cancellationToken->checkCancellation(operation);
        report(1, u"Loaded "_s + file.fileName());
        return audio;
    } catch (const GraniteOperationError &) {
        // Lets this type through unchanged, so it does not count as a decoder failure and start
        // ffmpeg.
        throw;
    } catch (...) {
        // Avoids launching a process for a load that was cancelled while the direct decoder was
        // failing.
        if (cancellationToken)
            cancellationToken->checkCancellation(operation);
        directDetails = graniteFailureText(std::current_exception());
    }
    // Runs after the handler has ended, so errors from ffmpeg reach the caller as they are.
    GraniteAudio audio = decodeWithFFmpeg(url, targetSampleRate, cancellationToken, directDetails);
    report(1, u"Loaded "_s + file.fileName() + u" with ffmpeg"_s);
    return audio;
}

} // namespace velmora
