// The native recognizer's binding over a scripted stand-in of the framework: the call order and
// records it relies on, every status and string it must refuse, and the library it will load.
#include "Transcription/ZadazidERNativeBackend.h"

#include "Platform/Async.h"

#include "support/RunAsync.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QTemporaryFile>

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <functional>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace velmora::test;
using namespace Qt::StringLiterals;

// The scripting side of the stand-in library.
struct Fake
{
    // Stays null when the library cannot be loaded, and the function pointers with it; SetUp then
    // stops the test before one of them is called.
    void *handle = nullptr;
    void (*reset)() = nullptr;
    void (*setStrings)(const char *, const char *, const char *) = nullptr;
    // By position, the first status is met when the model loads, the fourth by the run and the
    // fifth when a token is read, as the cases below show.
    void (*setStatuses)(qint32, qint32, qint32, qint32, qint32) = nullptr;
    // Sample rate, then the timestamp kind checked on opening, then the kind a run returns.
    void (*setCapabilities)(qint32, qint32, qint32) = nullptr;
    void (*setNullHandles)(int, int) = nullptr;
    void (*setResult)(const char *, qint32) = nullptr;
    // Index, id, start and end in milliseconds, then text: 0, 10, 0, 40 comes back as token 10
    // from 0.0 to 0.04 seconds.
    void (*setToken)(qint32, qint32, qint64, qint64, const char *) = nullptr;
    int (*counter)(const char *) = nullptr;

    static QString path() { return QCoreApplication::applicationDirPath() + u"/libvelmora_fake_recognizer.so"_s; }

    Fake()
    {
        // The loader hands out one instance per library file, so what is scripted through this
        // handle is what a backend opening the same path meets.
        handle = ::dlopen(QFile::encodeName(path()).constData(), RTLD_NOW | RTLD_LOCAL);
        if (!handle)
            return;
        const auto bind = [this](auto &function, const char *name) {
            function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(::dlsym(handle, name));
        };
        bind(reset, "fake_reset");
        bind(setStrings, "fake_set_strings");
        bind(setStatuses, "fake_set_statuses");
        bind(setCapabilities, "fake_set_capabilities");
        bind(setNullHandles, "fake_set_null_handles");
        bind(setResult, "fake_set_result");
        bind(setToken, "fake_set_token");
        bind(counter, "fake_counter");
        // Scripted values live in the library rather than in this object, so each Fake starts by
        // clearing what an earlier test may have left.
        reset();
    }
    ~Fake()
    {
        if (handle)
            ::dlclose(handle);
    }
};

class ZadazidERBinding : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(fake.handle) << "the stand-in library is built beside the test";
        ASSERT_TRUE(model.open());
        model.write("gguf");
        // Writes are buffered; without the flush a reader opening the file by name could find it
        // empty.
        model.flush();
    }

    // The native error's kind, or nothing when the call succeeded.
    template<typename F> std::optional<ZadazidERNativeError::Kind> kindOf(F &&call)
    {
        // Catches the native error alone, so a CancellationError or another exception still fails
        // the calling test. An empty result equals no kind.
        try {
            call();
        } catch (const ZadazidERNativeError &error) {
            return error.kind();
        }
        return std::nullopt;
    }

    void prewarm(ZadazidERNativeBackend &backend) { runAsync(backend.prewarm(TaskContext(), model.fileName())); }

    Fake fake;
    QTemporaryFile model;
};

TEST_F(ZadazidERBinding, aRunReadsTheTokensTheFrameworkReportsIntoAValidatedRecognition)
{
    fake.setResult(" привет мир ", 2);
    fake.setToken(0, 10, 0, 40, "\u2581привет");
    fake.setToken(1, 11, 500, 520, "\u2581мир");
    {
        ZadazidERNativeBackend backend(Fake::path());
        // 16000 samples are one second at the 16000 Hz rate the opening checks demand. Without a
        // prewarm the backend refuses instead of opening a model on its own.
        EXPECT_EQ(kindOf([&] { runAsync(backend.transcribe(TaskContext(), std::vector<float>(16'000))); }),
            ZadazidERNativeError::Kind::notPrepared);
        prewarm(backend);
        prewarm(backend); // the same model is not opened again
        EXPECT_EQ(fake.counter("models"), 1);
        EXPECT_GE(fake.counter("threads"), 1);
        EXPECT_LE(fake.counter("threads"), 4);
        const ZadazidERRecognition recognition
            = runAsync(backend.transcribe(TaskContext(), std::vector<float>(16'000, 0.25f)));
        EXPECT_EQ(recognition.text, u"привет мир"_s);
        EXPECT_EQ(recognition.tokens,
            (QList<ZadazidERToken> { { 10, u"\u2581привет"_s, 0.0, 0.04 }, { 11, u"\u2581мир"_s, 0.5, 0.52 } }));
        EXPECT_EQ(fake.counter("badRecords"), 0) << "records zero-filled at their sizes, fields set after init";
        // Shutdown frees session and model but leaves the backend reusable: a run is refused as
        // notPrepared until the next prewarm.
        runAsync(backend.shutdown(TaskContext()));
        EXPECT_EQ(fake.counter("sessions"), 0);
        EXPECT_EQ(fake.counter("models"), 0);
        EXPECT_EQ(kindOf([&] { runAsync(backend.transcribe(TaskContext(), std::vector<float>(16'000))); }),
            ZadazidERNativeError::Kind::notPrepared);
        // Opens once more so that the destructor, run at the closing brace, has a session and a
        // model to free.
        prewarm(backend);
    }
    EXPECT_EQ(fake.counter("models"), 0) << "the backend's end frees what it opened";
    EXPECT_EQ(fake.counter("freeOrder"), 0) << "the session is freed before its model";
}

TEST_F(ZadazidERBinding, openingASessionRefusesAnythingButTheExpectedFrameworkAndModel)
{
    using K = ZadazidERNativeError::Kind;
    const struct
    {
        const char *name;
        std::function<void(Fake &)> script;
        std::optional<K> kind;
        // Statuses are read as unsigned 32-bit values: -1 becomes 4294967295. Cases that leave
        // this out expect 0.
        qint64 code = 0;
    } cases[] = {
        { "another version", [](Fake &f) { f.setStrings("0.2.4", "gigaam", "gigaam-v3-e2e-rnnt"); },
            K::incompatibleRuntime },
        { "a version that is not UTF-8", [](Fake &f) { f.setStrings("\xff\xfe", "gigaam", "gigaam-v3-e2e-rnnt"); },
            K::incompatibleRuntime },
        { "another architecture", [](Fake &f) { f.setStrings("0.2.3", "whisper", "gigaam-v3-e2e-rnnt"); },
            K::wrongModel },
        { "another variant", [](Fake &f) { f.setStrings("0.2.3", "gigaam", "gigaam-v2"); }, K::wrongModel },
        { "a load failure", [](Fake &f) { f.setStatuses(7, 0, 0, 0, 0); }, K::nativeFailure, 7 },
        { "a negative status", [](Fake &f) { f.setStatuses(0, 0, -1, 0, 0); }, K::nativeFailure, 4'294'967'295 },
        { "no model", [](Fake &f) { f.setNullHandles(1, 0); }, K::modelUnavailable },
        { "no session", [](Fake &f) { f.setNullHandles(0, 1); }, K::modelUnavailable },
        { "another sample rate", [](Fake &f) { f.setCapabilities(8'000, 4, 4); }, K::wrongModel },
        { "other timestamps", [](Fake &f) { f.setCapabilities(16'000, 2, 4); }, K::wrongModel },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The script goes before prewarm, since these checks run while the session opens; the
        // reset keeps one case's settings out of the next.
        fake.reset();
        c.script(fake);
        ZadazidERNativeBackend backend(Fake::path());
        try {
            prewarm(backend);
            ADD_FAILURE() << "prewarm succeeded";
        } catch (const ZadazidERNativeError &error) {
            EXPECT_EQ(error.kind(), c.kind);
            EXPECT_EQ(error.code(), c.code);
        }
        // Read while the backend still exists, so the failed opening itself must have freed the
        // model, not the destructor.
        EXPECT_EQ(fake.counter("models"), 0) << "a failed opening frees the model it loaded";
    }
    fake.reset();
    // Status 13 from the load surfaces as a cancellation, where 7 above is a native failure.
    fake.setStatuses(13, 0, 0, 0, 0);
    ZadazidERNativeBackend cancelled(Fake::path());
    EXPECT_THROW(prewarm(cancelled), CancellationError);
}

TEST_F(ZadazidERBinding, aRunsOutputIsRefusedWhenItCannotBeTrustedAndTheSessionStaysUsable)
{
    using K = ZadazidERNativeError::Kind;
    const struct
    {
        const char *name;
        std::function<void(Fake &)> script;
        K kind;
    } cases[] = {
        { "a failed run", [](Fake &f) { f.setStatuses(0, 0, 0, 5, 0); }, K::nativeFailure },
        { "other timestamps returned", [](Fake &f) { f.setCapabilities(16'000, 4, 3); }, K::invalidResult },
        { "text that is not UTF-8", [](Fake &f) { f.setResult("\xc3\x28", 0); }, K::invalidResult },
        { "a token that is not UTF-8",
            [](Fake &f) {
                f.setResult("да", 1);
                f.setToken(0, 1, 0, 20, "\xe2\x82");
            },
            K::invalidResult },
        { "more tokens than the window can hold", [](Fake &f) { f.setResult("да", 251); }, K::invalidResult },
        { "a negative token count", [](Fake &f) { f.setResult("да", -1); }, K::invalidResult },
        { "a token failure",
            [](Fake &f) {
                // A count of 1 makes the backend ask for a token, which is what brings up the
                // fifth status.
                f.setResult("да", 1);
                f.setStatuses(0, 0, 0, 0, 9);
            },
            K::nativeFailure },
        { "a token too long",
            [](Fake &f) {
                f.setResult("да", 1);
                // 90 ms is refused for one token; the 40 ms token of the first test is accepted.
                f.setToken(0, 1, 0, 90, "\u2581да");
            },
            K::invalidResult },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        fake.reset();
        ZadazidERNativeBackend backend(Fake::path());
        prewarm(backend);
        // Here the script comes after prewarm, so opening succeeds with the defaults and the run
        // alone meets the bad value.
        c.script(fake);
        EXPECT_EQ(kindOf([&] { runAsync(backend.transcribe(TaskContext(), std::vector<float>(16'000))); }), c.kind);
        // There is no second prewarm: the same session must answer normally after the refused run.
        fake.reset();
        fake.setResult("", 0);
        EXPECT_EQ(runAsync(backend.transcribe(TaskContext(), std::vector<float>(16'000))).text, QString());
    }
}

TEST_F(ZadazidERBinding, onlyALibraryNobodyElseCanChangeIsLoaded)
{
    QTemporaryDir folder;
    const QString copy = folder.filePath(u"libframework.so"_s);
    ASSERT_TRUE(QFile::copy(Fake::path(), copy));
    ASSERT_TRUE(
        QFile::setPermissions(copy, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther | QFile::WriteOther));
    // In turn a copy others can write to, a file that does not exist, a bare name that would leave
    // the choice to the loader's search, and no path at all.
    for (const QString &path :
        { copy, folder.filePath(u"missing.so"_s), u"libvelmora_fake_recognizer.so"_s, QString() }) {
        SCOPED_TRACE(path.toStdString());
        ZadazidERNativeBackend backend(path);
        EXPECT_EQ(kindOf([&] { prewarm(backend); }), ZadazidERNativeError::Kind::unavailable);
    }
    // Dropping the others' write permission is the one change from the refused copy, so that bit
    // alone decided the refusal.
    ASSERT_TRUE(QFile::setPermissions(copy, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther));
    ZadazidERNativeBackend trusted(copy);
    // prewarm throws when the library is refused; returning is the check.
    prewarm(trusted);
    EXPECT_EQ(ZadazidERNativeBackend::configuredLibraryPath(), QString()) << "this build names no framework";
}

} // namespace VELMORA_UNITY_ID
