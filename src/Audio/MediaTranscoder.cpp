/*
 * Turns the first audio stream of a media file into a 16 kHz mono WAV held in memory. extractWAV
 * starts a worker thread and runs a Decoder there; packets go from the container to the codec,
 * frames from the codec to the resampler, and samples collect in one vector that is encoded at the
 * end. FFmpeg is reached through a table of function pointers filled on first use, so every call
 * goes through ffmpeg(). Failures surface as MediaTranscoderError, and cancellation is checked
 * before each packet.
 */
#include "MediaTranscoder.h"

#include "Platform/Async/Executor.h"
#include "Platform/Async/Task.h"
#include "WAVEncoder.h"

#include <QFile>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <dlfcn.h>

#include <memory>
#include <vector>

using namespace Qt::StringLiterals;

namespace velmora {

MediaTranscoderError::MediaTranscoderError(Kind kind, QString text, int maximumMinutes)
    : Error(std::move(text))
    , m_kind(kind)
    , m_maximumMinutes(maximumMinutes)
{ }

MediaTranscoderError MediaTranscoderError::tooLong(int maximumMinutes)
{
    // The limit is given twice, in the text for the user and as a number for code that handles the
    // error.
    return { Kind::tooLong,
        u"That media is longer than the "_s + QString::number(maximumMinutes)
            + u"-minute import limit. Split it into shorter files so no audio is silently omitted."_s,
        maximumMinutes };
}

MediaTranscoderError MediaTranscoderError::readFailed(const QString &message)
{
    return { Kind::readFailed, u"Couldn't read media: "_s + message };
}

MediaTranscoderError MediaTranscoderError::noAudioTrack()
{
    return { Kind::noAudioTrack, u"That file has no audio track to transcribe."_s };
}

MediaTranscoderError MediaTranscoderError::emptyAudio()
{
    return { Kind::emptyAudio, u"The audio track could not be decoded."_s };
}

namespace {

// FFmpeg is loaded on the first import, not at launch: its libraries and the codecs they pull in are
// about 80 shared objects, which cost every start of the app (and of every program linking the
// store) a tenth of a second. The versions are those of the headers built against.
#define VELMORA_FFMPEG_FUNCTIONS(X)                                                                                    \
    X(format, avformat_open_input)                                                                                     \
    X(format, avformat_find_stream_info)                                                                               \
    X(format, avformat_close_input)                                                                                    \
    X(format, av_read_frame)                                                                                           \
    X(codec, avcodec_find_decoder)                                                                                     \
    X(codec, avcodec_alloc_context3)                                                                                   \
    X(codec, avcodec_parameters_to_context)                                                                            \
    X(codec, avcodec_open2)                                                                                            \
    X(codec, avcodec_free_context)                                                                                     \
    X(codec, avcodec_send_packet)                                                                                      \
    X(codec, avcodec_receive_frame)                                                                                    \
    X(codec, av_packet_alloc)                                                                                          \
    X(codec, av_packet_free)                                                                                           \
    X(codec, av_packet_unref)                                                                                          \
    X(util, av_strerror)                                                                                               \
    X(util, av_frame_alloc)                                                                                            \
    X(util, av_frame_free)                                                                                             \
    X(util, av_frame_unref)                                                                                            \
    X(util, av_channel_layout_default)                                                                                 \
    X(resample, swr_alloc_set_opts2)                                                                                   \
    X(resample, swr_init)                                                                                              \
    X(resample, swr_get_out_samples)                                                                                   \
    X(resample, swr_convert)                                                                                           \
    X(resample, swr_free)

// One pointer per entry of the list above, named like the function it stands for, plus the first
// load error. An empty failure means that all pointers are set.
struct Ffmpeg
{
// decltype takes just the type from the FFmpeg header, so a call is checked by the compiler
// without the program linking to the library.
#define VELMORA_FFMPEG_POINTER(library, name) decltype(&::name) name = nullptr;
    VELMORA_FFMPEG_FUNCTIONS(VELMORA_FFMPEG_POINTER)
#undef VELMORA_FFMPEG_POINTER
    QString failure;
};

// The first call loads the libraries and later ones reuse the result, a failed one too: after a
// failure each call throws the same error without another attempt. Initialisation of a local
// static is thread-safe, so two imports starting together load once.
const Ffmpeg &ffmpeg()
{
    static const Ffmpeg loaded = [] {
        Ffmpeg api;
        const auto open = [&api](const char *soname) -> void * {
            // RTLD_NOW makes unresolved symbols fail here and not in the middle of an import;
            // RTLD_LOCAL keeps FFmpeg's symbols out of the lookup for other libraries.
            void *handle = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
            // The first error is kept, and its text is copied at once because a later dl call may
            // replace it.
            if (!handle && api.failure.isEmpty())
                api.failure = QString::fromLocal8Bit(dlerror());
            return handle;
        };
        // Loaded once and kept: decoders may run again on any later import.
        void *const format = open("libavformat.so." AV_STRINGIFY(LIBAVFORMAT_VERSION_MAJOR));
        // The header's major version becomes part of the name, so structs read directly, such as
        // AVFrame, have the layout this code was compiled with.
        void *const codec = open("libavcodec.so." AV_STRINGIFY(LIBAVCODEC_VERSION_MAJOR));
        void *const util = open("libavutil.so." AV_STRINGIFY(LIBAVUTIL_VERSION_MAJOR));
        void *const resample = open("libswresample.so." AV_STRINGIFY(LIBSWRESAMPLE_VERSION_MAJOR));
        // Has to come before the lookups: with glibc a null handle means RTLD_DEFAULT, and dlsym
        // would search the whole program instead of failing.
        if (!api.failure.isEmpty())
            return api;
// The list's first column names the handle variable to search, which is why the variables above
// are called format, codec, util and resample.
#define VELMORA_FFMPEG_RESOLVE(library, name)                                                                          \
    api.name = reinterpret_cast<decltype(&::name)>(dlsym(library, #name));                                             \
    if (!api.name && api.failure.isEmpty())                                                                            \
        api.failure = u"FFmpeg has no "_s + QLatin1StringView(#name);
        VELMORA_FFMPEG_FUNCTIONS(VELMORA_FFMPEG_RESOLVE)
#undef VELMORA_FFMPEG_RESOLVE
        return api;
    }();
    // Thrown outside the initialiser on purpose: an exception inside it would leave the static
    // unset and make the next call load everything again.
    if (!loaded.failure.isEmpty())
        throw MediaTranscoderError::readFailed(u"FFmpeg's libraries could not be loaded ("_s + loaded.failure + u")"_s);
    return loaded;
}

QString ffmpegError(int code)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    ffmpeg().av_strerror(code, text, sizeof text);
    return QString::fromUtf8(text);
}

// These deleters let unique_ptr release FFmpeg objects on every way out, exceptions included.
// FFmpeg's functions take the address of a pointer and null it, which here affects just the
// parameter. A deleter runs only for an object FFmpeg made, so the library is loaded by then and
// ffmpeg() does not throw.
struct FormatCloser
{
    void operator()(AVFormatContext *context) const { ffmpeg().avformat_close_input(&context); }
};
struct CodecFreer
{
    void operator()(AVCodecContext *context) const { ffmpeg().avcodec_free_context(&context); }
};
struct ResamplerFreer
{
    void operator()(SwrContext *context) const { ffmpeg().swr_free(&context); }
};
struct PacketFreer
{
    void operator()(AVPacket *packet) const { ffmpeg().av_packet_free(&packet); }
};
struct FrameFreer
{
    void operator()(AVFrame *frame) const { ffmpeg().av_frame_free(&frame); }
};

// Serves one import: m_samples grows through the whole run and is not cleared, so another file
// needs a new Decoder.
class Decoder
{
public:
    explicit Decoder(const TaskContext &context)
        : m_context(context)
    { }

    // Blocks until the file is decoded, so it belongs on a worker thread. The order is fixed: open
    // the container, choose a stream, open its codec, build the resampler from what the codec
    // reports, then read packets.
    QByteArray run(const QString &path)
    {
        m_context.checkCancellation();
        AVFormatContext *rawFormat = nullptr;
        const QByteArray file = QFile::encodeName(path);
        if (int status = ffmpeg().avformat_open_input(&rawFormat, file.constData(), nullptr, nullptr); status < 0)
            throw MediaTranscoderError::readFailed(ffmpegError(status));
        // Ownership starts after the check because avformat_open_input frees the context itself
        // when it fails.
        std::unique_ptr<AVFormatContext, FormatCloser> format(rawFormat);
        // Some containers do not describe their streams fully in the header; this reads ahead to
        // fill in the codec parameters used below.
        if (int status = ffmpeg().avformat_find_stream_info(format.get(), nullptr); status < 0)
            throw MediaTranscoderError::readFailed(ffmpegError(status));

        // The first audio stream wins, so a film with two languages yields the one stored first.
        int streamIndex = -1;
        for (unsigned i = 0; i < format->nb_streams; ++i) {
            if (format->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) {
                streamIndex = int(i);
                break;
            }
        }
        if (streamIndex < 0)
            throw MediaTranscoderError::noAudioTrack();
        m_context.checkCancellation();

        const AVCodecParameters *parameters = format->streams[streamIndex]->codecpar;
        const AVCodec *codec = ffmpeg().avcodec_find_decoder(parameters->codec_id);
        if (!codec)
            throw MediaTranscoderError::readFailed(u"unsupported audio"_s);
        std::unique_ptr<AVCodecContext, CodecFreer> decoder(ffmpeg().avcodec_alloc_context3(codec));
        if (!decoder || ffmpeg().avcodec_parameters_to_context(decoder.get(), parameters) < 0)
            throw MediaTranscoderError::readFailed(u"unsupported audio"_s);
        if (int status = ffmpeg().avcodec_open2(decoder.get(), codec, nullptr); status < 0)
            throw MediaTranscoderError::readFailed(ffmpegError(status));
        // Some files give a channel count without saying which speaker each channel is for, and
        // the resampler needs a layout. Two channels become stereo; a count of zero is treated as
        // one.
        if (decoder->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC || decoder->ch_layout.nb_channels == 0)
            ffmpeg().av_channel_layout_default(&decoder->ch_layout, std::max(1, decoder->ch_layout.nb_channels));

        SwrContext *rawResampler = nullptr;
        AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
        // The output rate here and the one given to WAVEncoder below must stay equal, or the WAV
        // would play at the wrong speed.
        if (ffmpeg().swr_alloc_set_opts2(&rawResampler, &mono, AV_SAMPLE_FMT_S16, 16000, &decoder->ch_layout,
                decoder->sample_fmt, decoder->sample_rate, 0, nullptr)
            < 0)
            throw MediaTranscoderError::readFailed(u"unsupported audio"_s);
        m_resampler.reset(rawResampler);
        if (int status = ffmpeg().swr_init(m_resampler.get()); status < 0)
            throw MediaTranscoderError::readFailed(ffmpegError(status));

        std::unique_ptr<AVPacket, PacketFreer> packet(ffmpeg().av_packet_alloc());
        std::unique_ptr<AVFrame, FrameFreer> frame(ffmpeg().av_frame_alloc());
        for (;;) {
            m_context.checkCancellation();
            const int status = ffmpeg().av_read_frame(format.get(), packet.get());
            // The end of the file is the normal way out; any other error fails the import, so a
            // half-read file is not passed off as complete.
            if (status == AVERROR_EOF)
                break;
            if (status < 0)
                throw MediaTranscoderError::readFailed(ffmpegError(status));
            if (packet->stream_index == streamIndex) {
                const int sent = ffmpeg().avcodec_send_packet(decoder.get(), packet.get());
                // The packet is reused for the next read, so its data is released here, before the
                // error check; the decoder holds its own reference where it needs one.
                ffmpeg().av_packet_unref(packet.get());
                if (sent < 0 && sent != AVERROR(EAGAIN))
                    throw MediaTranscoderError::readFailed(ffmpegError(sent));
                // One packet may yield no frame, one or several, so all that are ready are taken
                // before the next packet is sent.
                receive(decoder.get(), frame.get());
            } else {
                // Video, subtitles and further audio streams are read and dropped.
                ffmpeg().av_packet_unref(packet.get());
            }
        }
        m_context.checkCancellation();
        // A null packet tells the decoder that no more input follows, so it gives out the frames
        // it was holding back. This must happen before the resampler is flushed, or those last
        // frames would arrive after its tail.
        ffmpeg().avcodec_send_packet(decoder.get(), nullptr);
        receive(decoder.get(), frame.get());
        convert(nullptr, 0); // the resampler's tail
        // Reached when the stream exists but yielded no samples at all.
        if (m_samples.empty())
            throw MediaTranscoderError::emptyAudio();
        return WAVEncoder::encode(m_samples, 16000);
    }

private:
    void receive(AVCodecContext *decoder, AVFrame *frame)
    {
        for (;;) {
            const int status = ffmpeg().avcodec_receive_frame(decoder, frame);
            // EAGAIN means that the decoder wants another packet, EOF that it has been drained;
            // both end this round normally.
            if (status == AVERROR(EAGAIN) || status == AVERROR_EOF)
                return;
            if (status < 0)
                throw MediaTranscoderError::readFailed(ffmpegError(status));
            // extended_data covers every channel, while the frame's data array has no room for
            // planar audio of more than eight.
            convert(const_cast<const uint8_t **>(frame->extended_data), frame->nb_samples);
            ffmpeg().av_frame_unref(frame);
        }
    }

    // Appends one frame's samples to m_samples. Null input with zero frames flushes what the
    // resampler still holds.
    void convert(const uint8_t **input, int frames)
    {
        // An upper bound that includes samples held from earlier calls; zero means that there is
        // nothing to write.
        const int capacity = ffmpeg().swr_get_out_samples(m_resampler.get(), frames);
        if (capacity <= 0)
            return;
        const size_t at = m_samples.size();
        // Grows by the bound, then shrinks to what was written: 1024 frames at 48 kHz come to
        // about 341 samples, usually fewer than reserved.
        m_samples.resize(at + size_t(capacity));
        // Taken after the resize, which may move the vector's storage.
        auto *output = reinterpret_cast<uint8_t *>(m_samples.data() + at);
        const int produced = ffmpeg().swr_convert(m_resampler.get(), &output, capacity, input, frames);
        if (produced < 0)
            throw MediaTranscoderError::readFailed(u"decode failed"_s);
        m_samples.resize(at + size_t(produced));
        // Checked after every conversion, so an overlong file stops soon after crossing the limit
        // and does not fill memory first. Exactly the maximum still passes.
        if (qint64(m_samples.size()) > MediaTranscoder::kMaximumSamples)
            throw MediaTranscoderError::tooLong(MediaTranscoder::kMaximumMinutes);
    }

    // Held by reference: the context has to outlive the Decoder, as the worker's parameter does in
    // extractWAV.
    const TaskContext &m_context;
    std::unique_ptr<SwrContext, ResamplerFreer> m_resampler;
    std::vector<qint16> m_samples;
};

} // namespace

// The parameters are taken by value because a coroutine may resume after the caller's own objects
// are gone.
QCoro::Task<QByteArray> MediaTranscoder::extractWAV(TaskContext context, QString path)
{
    context.checkCancellation();
    // Its own worker per import: imports are rare, and the thread ends with the call.
    auto executor = std::make_unique<SerialExecutor>(u"velmora.media"_s);
    // The executor lives in this coroutine's frame and so lasts until the awaited work is done.
    // The path is copied into the lambda for use on the worker thread, and the worker's own
    // context is the one checked for cancellation while decoding.
    co_return co_await async::runOn(*executor, context, [path](TaskContext worker) -> QCoro::Task<QByteArray> {
        Decoder decoder(worker);
        co_return decoder.run(path);
    });
}

} // namespace velmora
