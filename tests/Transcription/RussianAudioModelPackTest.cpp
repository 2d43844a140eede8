// The Russian pack's catalogue and its folder: what a catalogue may name, the digest the
// completion marker has always carried, paths that cannot leave the root, and the checks.
#include "Transcription/RussianAudioModelPack.h"

#include "Platform/Async.h"

#include "support/RunAsync.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <functional>
#include <optional>

#include <gtest/gtest.h>

#include <unistd.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace velmora::test;
using namespace Qt::StringLiterals;

// The .test domain is reserved and belongs to no real host, so a stray request could not reach a
// server.
const QString host = u"models.example.test"_s;
// Forty lower-case hex digits, the form a revision must have in the URL; the table below refuses
// 39 digits and upper case.
const QString revision = QString(40, u'a');

// A valid entry by default, so a test changes just the part it is about. The URL does not depend
// on the path: two entries share it unless the test edits one.
RussianAudioModelFile entry(const QString &path, qint64 bytes = 10, QString sha = QString(64, u'0'))
{
    return { path, u"https://models.example.test/acme/repo/resolve/"_s + revision + u"/file.bin"_s, bytes,
        std::move(sha) };
}

// Turns the outcome of make into a bool. A refusal must be of kind invalidManifest, otherwise the
// test fails even where a refusal was expected; an exception of another type is not caught here.
bool accepted(const QList<RussianAudioModelFile> &files)
{
    try {
        RussianAudioModelManifest::make(files, host);
        return true;
    } catch (const RussianAudioPackError &error) {
        EXPECT_EQ(error.kind(), RussianAudioPackError::Kind::invalidManifest);
        return false;
    }
}

TEST(RussianAudioModelManifest, everyEntryIsCheckedBeforeAnythingIsDownloaded)
{
    // Keeps path, size and digest valid, so the verdict on such a row depends on its URL alone.
    const auto withURL = [](const QString &url) {
        RussianAudioModelFile file = entry(u"a.bin"_s);
        file.url = url;
        return file;
    };
    const QString base = u"https://models.example.test/acme/repo/resolve/"_s;
    // The invalid rows each break one rule of an otherwise good entry. The size limit is
    // exclusive: 1,999,999,999 bytes pass and 2,000,000,000 do not. A port is refused even when it
    // is 443, the https default, so the host has to appear in the URL without one.
    const struct
    {
        const char *name;
        RussianAudioModelFile file;
        bool valid;
    } cases[] = {
        { "plain", entry(u"gigaam/model.gguf"_s), true },
        { "largest size", entry(u"a.bin"_s, 1'999'999'999), true },
        { "too large", entry(u"a.bin"_s, 2'000'000'000), false },
        { "empty", entry(u"a.bin"_s, 0), false },
        { "upper-case digest", entry(u"a.bin"_s, 10, QString(64, u'A')), false },
        { "63 digits", entry(u"a.bin"_s, 10, QString(63, u'0')), false },
        { "65 digits", entry(u"a.bin"_s, 10, QString(65, u'0')), false },
        { "empty component", entry(u"a//b.bin"_s), false },
        { "leading slash", entry(u"/a.bin"_s), false },
        { "trailing slash", entry(u"a/"_s), false },
        { "hidden component", entry(u"a/.b"_s), false },
        { "climbing out", entry(u"../a.bin"_s), false },
        { "tab", entry(u"a\tb.bin"_s), false },
        { "backslash", entry(u"a\\b.bin"_s), false },
        { "sub-folders after the revision", withURL(base + revision + u"/sub/dir/file.bin"_s), true },
        { "a port", withURL(u"https://models.example.test:443/acme/repo/resolve/"_s + revision + u"/f"_s), false },
        { "a query", withURL(base + revision + u"/f?x=1"_s), false },
        { "a fragment", withURL(base + revision + u"/f#x"_s), false },
        { "user info", withURL(u"https://me@models.example.test/acme/repo/resolve/"_s + revision + u"/f"_s), false },
        { "plain http", withURL(u"http://models.example.test/acme/repo/resolve/"_s + revision + u"/f"_s), false },
        { "another host", withURL(u"https://example.org/acme/repo/resolve/"_s + revision + u"/f"_s), false },
        { "not resolve", withURL(u"https://models.example.test/acme/repo/blob/"_s + revision + u"/f"_s), false },
        { "upper-case revision", withURL(base + revision.toUpper() + u"/f"_s), false },
        { "39-digit revision", withURL(base + revision.left(39) + u"/f"_s), false },
        { "no file name", withURL(base + revision), false },
    };
    for (const auto &c : cases)
        EXPECT_EQ(accepted({ c.file }), c.valid) << c.name;

    // The count limit is inclusive: 100 entries pass and the 101st makes the whole catalogue
    // invalid.
    QList<RussianAudioModelFile> hundred;
    for (int i = 0; i < 100; ++i)
        hundred.append(entry(u"f%1.bin"_s.arg(i)));
    EXPECT_TRUE(accepted(hundred));
    hundred.append(entry(u"f100.bin"_s));
    EXPECT_FALSE(accepted(hundred));
    EXPECT_FALSE(accepted({}));
    // The sizes differ, so the entries are not equal; sharing the relative path is enough to be
    // refused.
    EXPECT_FALSE(accepted({ entry(u"a.bin"_s, 1), entry(u"a.bin"_s, 2) }));
}

TEST(RussianAudioModelManifest, theDigestIsOfTheSortedCanonicalFormAndStaysTheSame)
{
    const RussianAudioModelFile sortformer { u"sortformer/SortformerNvidiaLow_v2.1/model.safetensors"_s,
        u"https://models.example.test/acme/sortformer/resolve/"_s + revision + u"/model.safetensors"_s, 123'456,
        QString(63, u'0') + u"1"_s };
    const RussianAudioModelFile gigaam { u"gigaam/gigaam-v3-e2e-rnnt-F16.gguf"_s,
        u"https://models.example.test/acme/gigaam-v3-e2e-rnnt-gguf/resolve/"_s + QString(40, u'b')
            + u"/gigaam-v3-e2e-rnnt-F16.gguf"_s,
        452'381'408, QString(64, u'f') };
    // Both orders of the same two entries go in. The result is sorted by relative path, which puts
    // gigaam before sortformer, so the caller's order cannot influence the digest.
    const auto one = RussianAudioModelManifest::make({ sortformer, gigaam }, host);
    const auto other = RussianAudioModelManifest::make({ gigaam, sortformer }, host);
    EXPECT_EQ(one.files, other.files);
    EXPECT_EQ(one.files.first(), gigaam);
    // Pinned: markers written by earlier releases must keep matching.
    EXPECT_EQ(one.digest, u"cd6806cce0f557bbc00a17b7a36e569a610a61721b1305cc456fbff56af70f5b"_s);
    EXPECT_EQ(other.digest, one.digest);
    // The exact bytes matter because the digest is taken over them: keys in alphabetical order, no
    // spaces, and slashes written as \/. A JSON writer that formats any of these differently would
    // change the digest and make existing markers stop matching.
    EXPECT_TRUE(RussianAudioModelManifest::canonicalJSON(one.files).startsWith(
        R"([{"bytes":452381408,"relativePath":"gigaam\/gigaam-v3-e2e-rnnt-F16.gguf","sha256":")"));
    EXPECT_THROW(RussianAudioModelManifest::bundled(), RussianAudioPackError);
}

// A temporary folder with a pack root inside it. The root does not exist until the first write
// creates it, which lets tests begin with nothing installed, and the space beside it serves for
// links and paths outside the root. Everything is deleted with the object.
struct PackFolder
{
    QTemporaryDir dir;
    // Initialised from dir, so it has to stay declared after it.
    QString root = dir.filePath(u"pack"_s);

    // Creates missing parent folders and replaces an existing file completely. The file is closed
    // on return, so the code under test sees all the bytes.
    void write(const QString &path, const QByteArray &bytes)
    {
        QDir().mkpath(QFileInfo(root + u'/' + path).path());
        QFile file(root + u'/' + path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
    }
    // The entry carries the true size and SHA-256 of the content, so a file written with these
    // bytes passes both the size check and the hash check.
    static RussianAudioModelFile described(const QString &path, const QByteArray &content)
    {
        return entry(path, content.size(),
            QString::fromLatin1(QCryptographicHash::hash(content, QCryptographicHash::Sha256).toHex()));
    }
};

QString sha256Hex(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

TEST(RussianAudioModelManifest, theShippedListMustMatchItsCompiledInDigestAndGainsTheRecognizer)
{
    PackFolder bundle;
    // One entry with an additional "unknown" field, which the reader has to ignore. The recognizer
    // is not in this list; it comes from the catalogue.
    const QByteArray list = R"([{"relativePath":"sortformer/SortformerNvidiaLow_v2.1/model.safetensors",)"
                            R"("url":"https://models.example.test/acme/sortformer/resolve/)"
        + revision.toLatin1() + R"(/model.safetensors","bytes":123456,"sha256":")" + QByteArray(64, '1')
        + R"(","unknown":true}])";
    const RussianAudioModelFile recognizer = entry(u"gigaam/gigaam-v3-e2e-rnnt-F16.gguf"_s, 452'381'408);
    // The digest is computed from the very bytes written below, standing for the value compiled
    // into a build.
    const RussianAudioCatalogue withRecognizer { host, sha256Hex(list), recognizer };
    const RussianAudioCatalogue withoutRecognizer { host, sha256Hex(list), std::nullopt };

    bundle.write(u"RussianAudio/sortformer-files.json"_s, list);
    const auto full = RussianAudioModelManifest::fromBundle(bundle.root, withRecognizer);
    ASSERT_EQ(full.files.size(), 2);
    // The recognizer is added to the list and then sorted with it, so it comes first although the
    // file names just the diarizer.
    EXPECT_EQ(full.files.first(), recognizer);
    EXPECT_EQ(full.files.last().relativePath, u"sortformer/SortformerNvidiaLow_v2.1/model.safetensors"_s);
    EXPECT_EQ(full.files.last().bytes, 123'456);
    // The added recognizer counts towards the digest: it equals the one make computes for the two
    // files together.
    EXPECT_EQ(full.digest, RussianAudioModelManifest::make(full.files, host).digest);
    const auto diarizerOnly = RussianAudioModelManifest::fromBundle(bundle.root, withoutRecognizer);
    // Without a recognizer the same list yields the diarizer entry alone, which also gives that
    // build a different digest.
    EXPECT_EQ(diarizerOnly.files, QList<RussianAudioModelFile> { full.files.last() });

    // Returns the kind of a pack error, or nothing when loading succeeds, so a missing refusal
    // shows up as a failed comparison. Other exceptions pass through and fail the test.
    const auto kindOf = [](const std::function<void()> &load) -> std::optional<RussianAudioPackError::Kind> {
        try {
            load();
        } catch (const RussianAudioPackError &error) {
            return error.kind();
        }
        return std::nullopt;
    };
    const auto invalid = RussianAudioPackError::Kind::invalidManifest;
    EXPECT_EQ(kindOf([&] { RussianAudioModelManifest::fromBundle(std::nullopt, withRecognizer); }), invalid);
    EXPECT_EQ(kindOf([&] { RussianAudioModelManifest::fromBundle(bundle.root, { host, {}, recognizer }); }), invalid);
    // This is the folder above the root, so RussianAudio/sortformer-files.json is not found under
    // it.
    EXPECT_EQ(kindOf([&] { RussianAudioModelManifest::fromBundle(bundle.dir.path(), withRecognizer); }), invalid)
        << "no list in the bundle";
    // One extra space leaves the JSON meaning the same, yet its digest differs: the comparison is
    // over the raw bytes of the list, not over the parsed entries.
    EXPECT_EQ(kindOf([&] {
        RussianAudioModelManifest::fromBundle(bundle.root, { host, sha256Hex(list + ' '), recognizer });
    }),
        invalid)
        << "a list other than the one the build was made with";
    EXPECT_EQ(kindOf([&] {
        // The list digest matches here, so the refusal can come just from the entry URLs, which
        // name the first host.
        RussianAudioModelManifest::fromBundle(bundle.root, { u"other.example.test"_s, sha256Hex(list), recognizer });
    }),
        invalid)
        << "entries from another host";

    // A list that cannot be read as entries is reported as what it is, not as a missing catalogue.
    const QByteArray malformed[] = { "[{", R"({"relativePath":"a"})",
        R"([{"relativePath":"a","url":"https://models.example.test/x","sha256":"0"}])",
        R"([{"relativePath":"a","url":"https://models.example.test/x","sha256":"0","bytes":1.5}])" };
    for (const QByteArray &bytes : malformed) {
        bundle.write(u"RussianAudio/sortformer-files.json"_s, bytes);
        // The digest is computed from the malformed bytes, so loading gets past that check and
        // reaches the parser. The inner handler turns a RussianAudioPackError into a failure,
        // leaving another kind of Error as the one accepted outcome.
        EXPECT_THROW(
            {
                try {
                    RussianAudioModelManifest::fromBundle(bundle.root, { host, sha256Hex(bytes), recognizer });
                } catch (const RussianAudioPackError &) {
                    ADD_FAILURE() << bytes.toStdString();
                }
            },
            Error)
            << bytes.toStdString();
    }
}

TEST(RussianAudioModelStore, theShippedCatalogueFollowsTheBuildAndItsNoticesAreTheSixInOrder)
{
    // The shipped catalogue is what the build names: none without a list, else the list and the
    // recognizer only with a native library.
    const RussianAudioCatalogue ofBuild = RussianAudioCatalogue::ofBuild();
    // The expectation follows the build's own settings, so the test holds for builds with and
    // without a shipped list.
    if (ofBuild.diarizerListSHA256.isEmpty()) {
        EXPECT_THROW(RussianAudioModelManifest::bundled(), RussianAudioPackError);
    } else {
        const RussianAudioModelManifest shipped = RussianAudioModelManifest::bundled();
        // Counts the entries below gigaam/: exactly one if the build names a recognizer, otherwise
        // none.
        EXPECT_EQ(std::ranges::count_if(shipped.files,
                      [](const RussianAudioModelFile &file) { return file.relativePath.startsWith(u"gigaam/"_s); }),
            ofBuild.recognizer ? 1 : 0);
    }

    const QList<RussianAudioNotice> notices = RussianAudioModelStore::bundledNotices();
    QStringList paths;
    for (const RussianAudioNotice &notice : notices) {
        paths << notice.relativePath;
        EXPECT_FALSE(notice.bytes.isEmpty()) << notice.relativePath.toStdString();
    }
    // The order is part of the contract, and the check at index 3 below relies on it too.
    EXPECT_EQ(paths,
        QStringList({ u"licenses/NVIDIA-OPEN-MODEL-LICENSE.txt"_s, u"licenses/sortformer-NOTICE.txt"_s,
            u"licenses/GigaAM-LICENSE-MIT.txt"_s, u"licenses/AudioToolkit-APACHE-2.0.txt"_s,
            u"licenses/DovirudaziZud-LICENSE-MIT.txt"_s, u"licenses/DovirudaziZud-THIRD-PARTY-LICENSES.txt"_s }));
    EXPECT_TRUE(notices.at(3).bytes.contains("Apache License"));

    // A bundle missing one notice offers none.
    PackFolder bundle;
    // In the bundle the notices lie directly in RussianAudio, while their installed path begins
    // with "licenses/". mid(9) cuts those nine characters off. The sixth notice is left out on
    // purpose.
    for (const RussianAudioNotice &notice : notices.first(5))
        bundle.write(u"RussianAudio/"_s + notice.relativePath.mid(9), notice.bytes);
    EXPECT_THROW(RussianAudioModelStore::bundledNotices(bundle.root), RussianAudioPackError);
    // Adding the sixth file to the same folder makes the call succeed, so its absence was the sole
    // reason for the refusal.
    bundle.write(u"RussianAudio/"_s + notices.last().relativePath.mid(9), notices.last().bytes);
    EXPECT_EQ(RussianAudioModelStore::bundledNotices(bundle.root).size(), 6);
}

TEST(RussianAudioModelStore, destinationsNeverFollowALinkOrLeaveTheRoot)
{
    PackFolder pack;
    pack.write(u"models/a.bin"_s, "abc");
    // This link inside the root points to the folder above it, so linked/x.bin looks like a path
    // in the pack but would be written outside.
    ASSERT_EQ(::symlink(QFile::encodeName(pack.dir.path()).constData(),
                  QFile::encodeName(pack.root + u"/linked"_s).constData()),
        0);
    // The target is a regular file next to the link and inside the root. It is refused all the
    // same: being a link is enough, wherever it leads.
    ASSERT_EQ(::symlink("a.bin", QFile::encodeName(pack.root + u"/models/link.bin"_s).constData()), 0);
    // A link to the root itself, for the case where the root and not the relative path is the
    // link.
    ASSERT_EQ(::symlink(QFile::encodeName(pack.root).constData(),
                  QFile::encodeName(pack.dir.filePath(u"rootlink"_s)).constData()),
        0);
    // Missing folders are fine, both below the root and as the root itself, since an installation
    // creates them. A regular file is refused where a folder is needed, as in models/a.bin/x or as
    // the root. So are dot components, empty components, backslashes and a relative root, even
    // where the cleaned path would stay inside.
    const struct
    {
        QString root;
        QString path;
        bool safe;
    } cases[] = {
        { pack.root, u"models/a.bin"_s, true },
        { pack.root, u"models/new/b.bin"_s, true },
        { pack.dir.filePath(u"not-yet"_s), u"a.bin"_s, true },
        { pack.root, u".installed.json"_s, true },
        { pack.root, u"linked/x.bin"_s, false },
        { pack.root, u"models/link.bin"_s, false },
        { pack.root, u"models/a.bin/x"_s, false },
        { pack.root, u"models/../a.bin"_s, false },
        { pack.root, u"models/./a.bin"_s, false },
        { pack.root, u"models//a.bin"_s, false },
        { pack.root, u"models\\a.bin"_s, false },
        { pack.dir.filePath(u"rootlink"_s), u"models/a.bin"_s, false },
        { pack.root + u"/models/a.bin"_s, u"x"_s, false },
        { u"relative/root"_s, u"a.bin"_s, false },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        bool safe = true;
        try {
            // On success the answer is the cleaned root joined with the path unchanged, so callers
            // get back the location they named.
            EXPECT_EQ(RussianAudioModelStore::destination(c.root, c.path), QDir::cleanPath(c.root) + u'/' + c.path);
        } catch (const RussianAudioPackError &error) {
            EXPECT_EQ(error.kind(), RussianAudioPackError::Kind::unsafeDestination);
            safe = false;
        }
        EXPECT_EQ(safe, c.safe);
    }
}

TEST(RussianAudioModelStore, readyNeedsTheMarkerEverySizeAndEveryNoticeAndVerifyHashesEachFile)
{
    PackFolder pack;
    // 3,145,745 bytes is an odd number, so hashing in chunks of an even size has to deal with a
    // short last one.
    const QByteArray model = QByteArray(3 * 1'048'576 + 17, 'm');
    const QByteArray diarizer = "diarizer";
    const auto manifest = RussianAudioModelManifest::make({ PackFolder::described(u"gigaam/model.gguf"_s, model),
                                                              PackFolder::described(u"sortformer/d.bin"_s, diarizer) },
        host);
    const QList<RussianAudioNotice> notices { { u"licenses/GigaAM-LICENSE-MIT.txt"_s, "MIT licence" } };
    // Reads the disk anew at each call, so the checks below can alternate between changing a file
    // and asking again.
    const auto ready = [&] { return RussianAudioModelStore::readyOnDisk(pack.root, manifest, notices); };
    EXPECT_FALSE(ready());
    pack.write(u"gigaam/model.gguf"_s, model);
    pack.write(u"sortformer/d.bin"_s, diarizer);
    pack.write(u"licenses/GigaAM-LICENSE-MIT.txt"_s, "MIT licence");
    EXPECT_FALSE(ready()) << "no marker yet";
    pack.write(u".installed.json"_s, RussianAudioModelStore::markerJSON(manifest));
    EXPECT_TRUE(ready());
    // Reports failure by throwing, so simply returning is the pass.
    RussianAudioModelStore::verify(TaskContext(), pack.root, manifest, notices);

    // Each row replaces one file of a ready pack. The marker is parsed and not compared as text,
    // so the key order is free, but 1,025 trailing spaces push it over the size limit although the
    // JSON is unchanged. "diarize" has 7 bytes instead of 8. The changed notice keeps its length,
    // so notices must be compared by content where model files are checked by size.
    const struct
    {
        const char *name;
        QString path;
        QByteArray bytes;
        bool ready;
    } cases[] = {
        { "marker of another digest", u".installed.json"_s,
            R"({"schemaVersion":1,"manifestSHA256":")" + QByteArray(64, '0') + "\"}", false },
        { "marker of schema 2", u".installed.json"_s,
            R"({"manifestSHA256":")" + manifest.digest.toLatin1() + R"(","schemaVersion":2})", false },
        { "keys in the other order", u".installed.json"_s,
            R"({"manifestSHA256":")" + manifest.digest.toLatin1() + R"(","schemaVersion":1})", true },
        { "marker over 1024 bytes", u".installed.json"_s,
            RussianAudioModelStore::markerJSON(manifest) + QByteArray(1025, ' '), false },
        { "a file one byte short", u"sortformer/d.bin"_s, "diarize", false },
        { "a notice with one byte changed", u"licenses/GigaAM-LICENSE-MIT.txt"_s, "MIT licencE", false },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Keeps the original bytes in memory and closes the file before the same path is
        // overwritten.
        QFile saved(pack.root + u'/' + c.path);
        ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
        const QByteArray original = saved.readAll();
        saved.close();
        pack.write(c.path, c.bytes);
        EXPECT_EQ(ready(), c.ready);
        pack.write(c.path, original);
        // Confirms the restoration, so the next row starts from a ready pack and its result is due
        // to its own file alone.
        EXPECT_TRUE(ready());
    }

    // Right size, wrong content: ready, but not verified.
    pack.write(u"sortformer/d.bin"_s, "DIARIZER");
    // The readiness check leaves out hashing, which would mean reading the whole model; just
    // verify reads the contents.
    EXPECT_TRUE(ready());
    try {
        RussianAudioModelStore::verify(TaskContext(), pack.root, manifest, notices);
        ADD_FAILURE() << "a changed file must fail verification";
    } catch (const RussianAudioPackError &error) {
        EXPECT_EQ(error.kind(), RussianAudioPackError::Kind::invalidFile);
    }
    // The diarizer file still has the wrong content. Getting missingFiles and not invalidFile
    // shows that the marker is checked before the files are hashed.
    QFile::remove(pack.root + u"/.installed.json"_s);
    try {
        RussianAudioModelStore::verify(TaskContext(), pack.root, manifest, notices);
        ADD_FAILURE() << "a pack without its marker is not installed";
    } catch (const RussianAudioPackError &error) {
        EXPECT_EQ(error.kind(), RussianAudioPackError::Kind::missingFiles);
    }
}

TEST(RussianAudioModelStore, verificationStopsBetweenChunksWhenCancelledAndNeverFollowsALink)
{
    PackFolder pack;
    const QByteArray model = QByteArray(2 * 1'048'576, 'm');
    pack.write(u"model.gguf"_s, model);
    const RussianAudioModelFile file = PackFolder::described(u"model.gguf"_s, model);
    // Passes first with an ordinary context and path, so the two failures below come from the
    // cancellation and the link, not from the file.
    RussianAudioModelStore::verifyFile(TaskContext(), pack.root + u"/model.gguf"_s, file);
    // Cancelled before the call, so verification has to notice it by itself and throw
    // CancellationError instead of returning as if the file were good.
    const TaskContext cancelled = TaskContext().child();
    cancelled.cancel();
    EXPECT_THROW(RussianAudioModelStore::verifyFile(cancelled, pack.root + u"/model.gguf"_s, file), CancellationError);
    // The link leads to the very bytes that just passed, so the refusal is about the link and not
    // about the content.
    ASSERT_EQ(::symlink("model.gguf", QFile::encodeName(pack.root + u"/link.gguf"_s).constData()), 0);
    EXPECT_THROW(
        RussianAudioModelStore::verifyFile(TaskContext(), pack.root + u"/link.gguf"_s, file), RussianAudioPackError);
}

// A host that serves files from memory into the staging folder, as the real download does.
struct MemoryHost
{
    // Keyed by URL. An unknown URL gives an empty array, so it acts like a download of zero bytes
    // and not like an error.
    QHash<QString, QByteArray> files;
    QStringList fetched;
    // Folder of the latest target, kept because the staging folder is gone by the time a test can
    // look.
    std::optional<QString> servedFolder;

    // The returned function captures this object, so the host has to outlive the installation that
    // uses it.
    RussianAudioModelStore::Download download()
    {
        return
            [this](TaskContext, QString url, QString target, std::function<void(qint64)> written) -> QCoro::Task<void> {
                fetched.append(url);
                servedFolder = QFileInfo(target).path();
                QFile file(target);
                // Opening a file does not create its folder, so the installer must have made the
                // staging folder before it calls the download.
                if (!file.open(QIODevice::WriteOnly))
                    throw Error(u"cannot write"_s);
                file.write(files.value(url));
                // Reports the whole size in one step. The file is closed when the coroutine body
                // ends, before the awaiting installer continues, so the bytes are complete when
                // they are checked.
                written(files.value(url).size());
                co_return;
            };
    }
};

TEST(RussianAudioModelStore, anInstallationStagesInsideTheRootAndWritesTheMarkerLast)
{
    PackFolder pack;
    const QByteArray model = QByteArray(1'048'576 + 5, 'm');
    const QByteArray diarizer = "diarizer";
    RussianAudioModelFile modelFile = PackFolder::described(u"gigaam/model.gguf"_s, model);
    RussianAudioModelFile diarizerFile = PackFolder::described(u"sortformer/d.bin"_s, diarizer);
    // Both entries begin with the same URL. Without this change they would share one key in
    // server.files, and one of the two contents would be lost.
    diarizerFile.url.replace(u"file.bin"_s, u"d.bin"_s);
    const auto manifest = RussianAudioModelManifest::make({ modelFile, diarizerFile }, host);
    const QList<RussianAudioNotice> notices { { u"licenses/GigaAM-LICENSE-MIT.txt"_s, "MIT licence" } };
    MemoryHost server;
    server.files = { { modelFile.url, model }, { diarizerFile.url, diarizer } };
    QList<double> reports;
    // Runs a whole installation to its end with the same root and manifest, so repeated calls show
    // what a second or third run does to an existing pack.
    const auto install = [&] {
        runAsync(RussianAudioModelStore::install(TaskContext(), pack.root, manifest, notices, server.download(),
            [&reports](double fraction) { reports.append(fraction); }));
    };
    // Lies in a folder that the new catalogue also uses, so clearing out unused folders would not
    // be enough to remove it.
    pack.write(u"sortformer/old-model.bin"_s, "from an earlier catalogue");
    install();
    EXPECT_TRUE(RussianAudioModelStore::readyOnDisk(pack.root, manifest, notices));
    EXPECT_EQ(server.fetched.size(), 2);
    ASSERT_TRUE(server.servedFolder);
    EXPECT_TRUE(server.servedFolder->startsWith(pack.root + u"/.staging-"_s)) << "never the shared temporary folder";
    // The listing includes hidden names, so it also proves that no staging folder is left beside
    // the marker.
    EXPECT_EQ(QDir(pack.root).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
        (QStringList { u".installed.json"_s, u"gigaam"_s, u"licenses"_s, u"sortformer"_s }));
    EXPECT_FALSE(QFile::exists(pack.root + u"/sortformer/old-model.bin"_s)) << "dropped by the catalogue";
    ASSERT_FALSE(reports.isEmpty());
    EXPECT_DOUBLE_EQ(reports.last(), 1.0);

    // Over a complete pack: nothing fetched, one report per file.
    server.fetched.clear();
    reports.clear();
    install();
    EXPECT_TRUE(server.fetched.isEmpty());
    // Files already in place still report, one report for each of the two, so progress moves
    // forward even without a download.
    EXPECT_EQ(reports.size(), 2);

    // A file with the right size but changed content, and a changed notice, are repaired.
    pack.write(u"sortformer/d.bin"_s, "DIARIZER");
    pack.write(u"licenses/GigaAM-LICENSE-MIT.txt"_s, "MIT licencE");
    install();
    // Just the changed file is fetched again. Its size was right, so the installer must compare
    // hashes before it keeps a file. The notice needs no request, because its bytes come from the
    // list passed in.
    EXPECT_EQ(server.fetched, QStringList { diarizerFile.url });
    RussianAudioModelStore::verify(TaskContext(), pack.root, manifest, notices);
}

TEST(RussianAudioModelStore, aShortDownloadFailsTheInstallationAndLeavesNoMarkerOrStaging)
{
    PackFolder pack;
    const QByteArray model = "model bytes";
    const RussianAudioModelFile file = PackFolder::described(u"gigaam/model.gguf"_s, model);
    const auto manifest = RussianAudioModelManifest::make({ file }, host);
    MemoryHost server;
    // The host serves 10 of the 11 bytes the manifest promises and reports no error itself, so
    // detecting the short file is up to the installer.
    server.files = { { file.url, model.chopped(1) } };
    try {
        // Passes no notices and an empty progress function, both of which the installer has to
        // accept.
        runAsync(RussianAudioModelStore::install(TaskContext(), pack.root, manifest, {}, server.download(), {}));
        ADD_FAILURE() << "a short file must not install";
    } catch (const RussianAudioPackError &error) {
        EXPECT_EQ(error.kind(), RussianAudioPackError::Kind::invalidFile);
    }
    EXPECT_FALSE(RussianAudioModelStore::readyOnDisk(pack.root, manifest));
    // Neither a gigaam folder nor hidden entries are left, so a failed first installation leaves
    // nothing behind in the root.
    EXPECT_EQ(QDir(pack.root).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());

    // A root that is a link is refused before anything is written or fetched.
    ASSERT_EQ(::symlink(QFile::encodeName(pack.root).constData(),
                  QFile::encodeName(pack.dir.filePath(u"linked"_s)).constData()),
        0);
    // The failed attempt above did fetch, so the record is emptied to make the last check speak
    // for the linked root alone.
    server.fetched.clear();
    EXPECT_THROW(runAsync(RussianAudioModelStore::install(
                     TaskContext(), pack.dir.filePath(u"linked"_s), manifest, {}, server.download(), {})),
        RussianAudioPackError);
    EXPECT_TRUE(server.fetched.isEmpty());
}

} // namespace VELMORA_UNITY_ID
