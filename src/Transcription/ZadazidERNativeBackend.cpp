#include "Transcription/ZadazidERNativeBackend.h"

#include "Platform/Text/UnicodeText.h"

#include "Platform/Async/Executor.h"
#include "Platform/Async/Task.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <dlfcn.h>
#include <sys/stat.h>
#include <type_traits>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace velmora {

ZadazidERNativeError::ZadazidERNativeError(Kind kind, qint64 code)
    : Error(u"native recognizer error %1 (%2)"_s.arg(int(kind)).arg(code))
    , m_kind(kind)
    , m_code(code)
{ }

QString ZadazidERNativeError::userMessage() const
{
    switch (m_kind) {
    case Kind::nativeFailure:
        return u"ZadazidER speech recognition failed ("_s + QString::number(m_code) + u")."_s;
    case Kind::unavailable:
        return u"The ZadazidER runtime is unavailable."_s;
    case Kind::diagnosticExportConfigured:
        return u"The ZadazidER runtime is unavailable in this launch configuration."_s;
    case Kind::incompatibleRuntime:
        return u"The ZadazidER runtime needs an app update."_s;
    case Kind::modelUnavailable:
        return u"The ZadazidER model is not ready."_s;
    case Kind::wrongModel:
        return u"The installed ZadazidER model is incompatible."_s;
    case Kind::notPrepared:
        return u"The ZadazidER model has not been prepared."_s;
    case Kind::invalidAudio:
        return u"The ZadazidER speech window is invalid."_s;
    case Kind::invalidResult:
        return u"The ZadazidER result has invalid timing."_s;
    }
    return message();
}

ZadazidERRecognition ZadazidERRecognition::validated(const std::optional<QString> &text,
    const QList<ZadazidERToken> &tokens, qint64 audioSampleCount, double elapsedSeconds)
{
    const auto invalid = [] { return ZadazidERNativeError(ZadazidERNativeError::Kind::invalidResult); };
    if (audioSampleCount < ZadazidERNativeBackend::minimumWindowSamples
        || audioSampleCount > ZadazidERNativeBackend::maximumWindowSamples)
        throw invalid();
    if (!std::isfinite(elapsedSeconds) || elapsedSeconds < 0 || !text)
        throw invalid();
    ZadazidERRecognition recognition;
    recognition.text = text::trimmed(*text);
    recognition.elapsedSeconds = elapsedSeconds;
    if (recognition.text.isEmpty() != tokens.isEmpty())
        throw invalid();
    if (qint64(tokens.size()) > (audioSampleCount + 639) / 640 * 10)
        throw invalid();
    const double duration = double(audioSampleCount) / 16'000;
    constexpr double tolerance = 0.040001;
    double previousStart = 0;
    double previousEnd = 0;
    recognition.tokens.reserve(tokens.size());
    for (const ZadazidERToken &token : tokens) {
        if (token.id < 0 || token.id > 1023 || token.text.isEmpty())
            throw invalid();
        if (!std::isfinite(token.start) || !std::isfinite(token.end))
            throw invalid();
        if (token.start < previousStart || token.start < 0 || token.end < previousEnd)
            throw invalid();
        if (!(token.start < duration) || !(token.start < token.end))
            throw invalid();
        if (token.end - token.start > tolerance || token.end > duration + tolerance)
            throw invalid();
        ZadazidERToken kept = token;
        kept.end = std::min(duration, token.end);
        recognition.tokens.append(kept);
        previousStart = token.start;
        previousEnd = token.end;
    }
    return recognition;
}

ZadazidERSpeechBackend::~ZadazidERSpeechBackend() = default;

namespace {

using Kind = ZadazidERNativeError::Kind;
constexpr qint32 cancelledStatus = 13;

void check(qint32 status)
{
    if (status == cancelledStatus)
        throw CancellationError();
    if (status != 0)
        throw ZadazidERNativeError(Kind::nativeFailure, qint64(quint32(status)));
}

// The framework's strings, checked to be UTF-8 and copied at once.
std::optional<QString> utf8(const char *text)
{
    if (!text)
        return std::nullopt;
    const QByteArrayView bytes(text, qsizetype(std::strlen(text)));
    if (!bytes.isValidUtf8())
        return std::nullopt;
    return QString::fromUtf8(bytes);
}

template<typename T> T readAt(const unsigned char *record, size_t offset)
{
    T value;
    std::memcpy(&value, record + offset, sizeof(T));
    return value;
}

template<typename T> void writeAt(unsigned char *record, size_t offset, T value)
{
    std::memcpy(record + offset, &value, sizeof(T));
}

// Only a file nobody else can change is loaded: a regular file, not a link, owned by root or this
// user and writable by neither its group nor others, in a folder others cannot write either.
bool trustworthyLibrary(const QString &path)
{
    if (!QDir::isAbsolutePath(path) || QDir::cleanPath(path) != path)
        return false;
    const auto owned = [](const struct stat &status) { return status.st_uid == 0 || status.st_uid == ::getuid(); };
    struct stat file
    {
    };
    if (::lstat(QFile::encodeName(path).constData(), &file) != 0 || !S_ISREG(file.st_mode) || !owned(file)
        || (file.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return false;
    struct stat folder
    {
    };
    const QString parent = QFileInfo(path).path();
    return ::lstat(QFile::encodeName(parent).constData(), &folder) == 0 && S_ISDIR(folder.st_mode) && owned(folder)
        && (folder.st_mode & S_IWOTH) == 0;
}

} // namespace

struct ZadazidERNativeBackend::Library
{
    using InitRecord = void (*)(void *);
    void *handle = nullptr;
    const char *(*version)() = nullptr;
    InitRecord loadParamsInit = nullptr;
    qint32 (*loadFile)(const char *, const void *, void **) = nullptr;
    const char *(*archString)(void *) = nullptr;
    const char *(*variantString)(void *) = nullptr;
    InitRecord capabilitiesInit = nullptr;
    qint32 (*getCapabilities)(void *, void *) = nullptr;
    InitRecord sessionParamsInit = nullptr;
    qint32 (*sessionInit)(void *, const void *, void **) = nullptr;
    InitRecord runParamsInit = nullptr;
    qint32 (*run)(void *, const float *, qint32, const void *) = nullptr;
    qint32 (*returnedTimestampKind)(void *) = nullptr;
    const char *(*fullText)(void *) = nullptr;
    qint32 (*tokenCount)(void *) = nullptr;
    InitRecord tokenInit = nullptr;
    qint32 (*getToken)(void *, qint32, void *) = nullptr;
    void (*sessionFree)(void *) = nullptr;
    void (*modelFree)(void *) = nullptr;

    ~Library()
    {
        if (handle)
            ::dlclose(handle);
    }

    // Every one of the 18 functions, or none: a partial library is not this framework.
    static std::shared_ptr<Library> open(const QString &path)
    {
        if (path.isEmpty() || !trustworthyLibrary(path))
            throw ZadazidERNativeError(Kind::unavailable);
        auto library = std::make_shared<Library>();
        library->handle = ::dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_LOCAL);
        if (!library->handle)
            throw ZadazidERNativeError(Kind::unavailable);
        bool complete = true;
        const auto resolve = [&](auto &function, const char *name) {
            void *symbol = ::dlsym(library->handle, name);
            complete = complete && symbol;
            function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(symbol);
        };
        resolve(library->version, "transcribe_version");
        resolve(library->loadParamsInit, "transcribe_model_load_params_init");
        resolve(library->loadFile, "transcribe_model_load_file");
        resolve(library->archString, "transcribe_model_arch_string");
        resolve(library->variantString, "transcribe_model_variant_string");
        resolve(library->capabilitiesInit, "transcribe_capabilities_init");
        resolve(library->getCapabilities, "transcribe_model_get_capabilities");
        resolve(library->sessionParamsInit, "transcribe_session_params_init");
        resolve(library->sessionInit, "transcribe_session_init");
        resolve(library->runParamsInit, "transcribe_run_params_init");
        resolve(library->run, "transcribe_run");
        resolve(library->returnedTimestampKind, "transcribe_returned_timestamp_kind");
        resolve(library->fullText, "transcribe_full_text");
        resolve(library->tokenCount, "transcribe_n_tokens");
        resolve(library->tokenInit, "transcribe_token_init");
        resolve(library->getToken, "transcribe_get_token");
        resolve(library->sessionFree, "transcribe_session_free");
        resolve(library->modelFree, "transcribe_model_free");
        if (!complete)
            throw ZadazidERNativeError(Kind::incompatibleRuntime);
        return library;
    }
};

struct ZadazidERNativeBackend::Session
{
    std::shared_ptr<Library> library;
    void *model = nullptr;
    void *session = nullptr;

    ~Session()
    {
        if (session)
            library->sessionFree(session);
        if (model)
            library->modelFree(model);
    }

    Session(std::shared_ptr<Library> lib, const QString &modelPath)
        : library(std::move(lib))
    {
        // A half-opened session frees what it got: the destructor does not run for it.
        try {
            open(modelPath);
        } catch (...) {
            if (session)
                library->sessionFree(session);
            if (model)
                library->modelFree(model);
            throw;
        }
    }

    void open(const QString &modelPath)
    {
        const Library &f = *library;
        if (utf8(f.version()) != u"0.2.3"_s)
            throw ZadazidERNativeError(Kind::incompatibleRuntime);
        std::array<unsigned char, 24> loadParams {};
        f.loadParamsInit(loadParams.data());
        writeAt<qint32>(loadParams.data(), 8, 0);
        check(f.loadFile(QFile::encodeName(modelPath).constData(), loadParams.data(), &model));
        if (!model)
            throw ZadazidERNativeError(Kind::modelUnavailable);
        if (utf8(f.archString(model)) != u"gigaam"_s || utf8(f.variantString(model)) != u"gigaam-v3-e2e-rnnt"_s)
            throw ZadazidERNativeError(Kind::wrongModel);
        std::array<unsigned char, 56> capabilities {};
        f.capabilitiesInit(capabilities.data());
        check(f.getCapabilities(model, capabilities.data()));
        if (readAt<qint32>(capabilities.data(), 8) != 16'000 || readAt<qint32>(capabilities.data(), 24) != 4)
            throw ZadazidERNativeError(Kind::wrongModel);
        std::array<unsigned char, 20> sessionParams {};
        f.sessionParamsInit(sessionParams.data());
        const long cores = ::sysconf(_SC_NPROCESSORS_ONLN);
        writeAt<qint32>(sessionParams.data(), 8, qint32(std::clamp<long>(cores, 1, 4)));
        check(f.sessionInit(model, sessionParams.data(), &session));
        if (!session)
            throw ZadazidERNativeError(Kind::modelUnavailable);
    }

    std::pair<QString, QList<ZadazidERToken>> run(const std::vector<float> &samples)
    {
        const Library &f = *library;
        std::array<unsigned char, 68> runParams {};
        f.runParamsInit(runParams.data());
        writeAt<qint32>(runParams.data(), 12, 4);
        check(f.run(session, samples.data(), qint32(samples.size()), runParams.data()));
        if (f.returnedTimestampKind(session) != 4)
            throw ZadazidERNativeError(Kind::invalidResult);
        const std::optional<QString> text = utf8(f.fullText(session));
        if (!text)
            throw ZadazidERNativeError(Kind::invalidResult);
        const qint32 count = f.tokenCount(session);
        if (count < 0 || qint64(count) > (qint64(samples.size()) + 639) / 640 * 10)
            throw ZadazidERNativeError(Kind::invalidResult);
        QList<ZadazidERToken> tokens;
        tokens.reserve(count);
        for (qint32 i = 0; i < count; ++i) {
            std::array<unsigned char, 48> record {};
            f.tokenInit(record.data());
            check(f.getToken(session, i, record.data()));
            const std::optional<QString> piece = utf8(readAt<const char *>(record.data(), 40));
            if (!piece)
                throw ZadazidERNativeError(Kind::invalidResult);
            tokens.append({ readAt<qint32>(record.data(), 8), *piece, double(readAt<qint64>(record.data(), 16)) / 1000,
                double(readAt<qint64>(record.data(), 24)) / 1000 });
        }
        return { *text, tokens };
    }
};

ZadazidERNativeBackend::ZadazidERNativeBackend(QString libraryPath)
    : m_libraryPath(libraryPath.isEmpty() ? configuredLibraryPath() : std::move(libraryPath))
    , m_executor(std::make_unique<SerialExecutor>(u"native-recognizer"_s))
{ }

ZadazidERNativeBackend::~ZadazidERNativeBackend()
{
    // The session's handles are freed before the library goes.
    m_session.reset();
    m_library.reset();
}

QString ZadazidERNativeBackend::configuredLibraryPath()
{
#ifdef VELMORA_ZADAZIDER_LIBRARY
    return QStringLiteral(VELMORA_ZADAZIDER_LIBRARY);
#else
    return {};
#endif
}

QCoro::Task<void> ZadazidERNativeBackend::prewarm(TaskContext context, QString modelPath)
{
    co_await async::runOn(*m_executor, context, [this, modelPath](TaskContext inner) -> QCoro::Task<void> {
        inner.checkCancellation();
        if (!allowsRuntimeEnvironment(processEnvironment()))
            throw ZadazidERNativeError(Kind::diagnosticExportConfigured);
        if (m_libraryPath.isEmpty())
            throw ZadazidERNativeError(Kind::unavailable);
        const QString path = QDir::cleanPath(modelPath);
        if (!QDir::isAbsolutePath(path) || !QFileInfo(path).isFile() || !QFileInfo(path).isReadable())
            throw ZadazidERNativeError(Kind::modelUnavailable);
        if (m_session && m_loadedPath == path)
            co_return;
        m_session.reset();
        m_loadedPath.clear();
        if (!m_library)
            m_library = Library::open(m_libraryPath);
        auto session = std::make_unique<Session>(m_library, path);
        inner.checkCancellation();
        m_session = std::move(session);
        m_loadedPath = path;
    });
}

QCoro::Task<ZadazidERRecognition> ZadazidERNativeBackend::transcribe(TaskContext context, std::vector<float> samples)
{
    co_return co_await async::runOn(*m_executor, context,
        [this, samples = std::move(samples)](TaskContext inner) -> QCoro::Task<ZadazidERRecognition> {
            inner.checkCancellation();
            if (!allowsRuntimeEnvironment(processEnvironment()))
                throw ZadazidERNativeError(Kind::diagnosticExportConfigured);
            if (!acceptsWindow(samples))
                throw ZadazidERNativeError(Kind::invalidAudio);
            if (!m_session)
                throw ZadazidERNativeError(Kind::notPrepared);
            QElapsedTimer clock;
            clock.start();
            auto [text, tokens] = m_session->run(samples);
            inner.checkCancellation();
            const double elapsed = double(clock.nsecsElapsed()) / 1e9;
            co_return ZadazidERRecognition::validated(text, tokens, qint64(samples.size()), elapsed);
        });
}

QCoro::Task<void> ZadazidERNativeBackend::shutdown(TaskContext context)
{
    co_await async::runOn(*m_executor, context, [this](TaskContext) -> QCoro::Task<void> {
        m_session.reset();
        m_loadedPath.clear();
        co_return;
    });
}

bool ZadazidERNativeBackend::acceptsWindow(const std::vector<float> &samples)
{
    const auto count = qint64(samples.size());
    if (count < minimumWindowSamples || count > maximumWindowSamples)
        return false;
    return std::all_of(samples.begin(), samples.end(),
        [](float sample) { return std::isfinite(sample) && std::fabs(sample) <= 1.0f; });
}

bool ZadazidERNativeBackend::allowsRuntimeEnvironment(const QHash<QString, QString> &environment)
{
    static const QString blocking[] = { u"TRANSCRIBE_DUMP_DIR"_s, u"TRANSCRIBE_DUMP_ALL_BLOCKS"_s,
        u"TRANSCRIBE_DUMP_SUB_BLOCKS"_s, u"TRANSCRIBE_SORTFORMER_OFFLINE_DUMP"_s,
        u"TRANSCRIBE_SORTFORMER_COMPRESS_DUMP"_s, u"TRANSCRIBE_MEL_FROM_REF"_s, u"GGML_METAL_CAPTURE_COMPUTE"_s };
    for (const QString &name : blocking) {
        if (environment.contains(name))
            return false;
    }
    return true;
}

QHash<QString, QString> ZadazidERNativeBackend::processEnvironment()
{
    const QProcessEnvironment system = QProcessEnvironment::systemEnvironment();
    QHash<QString, QString> environment;
    for (const QString &name : system.keys())
        environment.insert(name, system.value(name));
    return environment;
}

} // namespace velmora
