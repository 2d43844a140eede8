#include "AppStateTestFixture.h"

#include "AppState/Composer/Composer.h"
#include "AppState/ContextImport/ContextImport.h"
#include "Platform/Async/Executor.h"
#include "support/RunAsync.h"
#include "support/ScriptedTranscriptionService.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QVariantList>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace velmora::test;
using namespace Qt::StringLiterals;

namespace {

class ContextImport : public StoreFixture
{
protected:
    ~ContextImport() override
    {
        state.reset();
        async::drainPostedWork();
    }

    appstate::ContextImport &import() { return state->contextImport(); }

    QString write(const QString &relative, const QByteArray &bytes)
    {
        const QString path = dir.filePath(relative);
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path;
    }
    // A file of `size` bytes that takes no disk: only its last byte is written.
    QString sparse(const QString &name, qint64 size)
    {
        const QString path = dir.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        EXPECT_TRUE(file.resize(size));
        return path;
    }
    static AttachmentRequest item(const QString &path) { return { QUuid::createUuid(), QUrl::fromLocalFile(path) }; }
    static QList<AttachmentRequest> items(const QStringList &paths)
    {
        QList<AttachmentRequest> list;
        for (const QString &path : paths)
            list.append(item(path));
        return list;
    }

    QList<ImportedContextFile> files() const { return state->contextState().contextFiles.value(); }
    std::optional<QString> lastError() const { return state->contextState().lastError.value(); }
    std::optional<ImportedContextFile> fileWithID(const QUuid &id) const
    {
        for (const ImportedContextFile &file : files())
            if (file.id == id)
                return file;
        return std::nullopt;
    }

    QTemporaryDir dir;
};

} // namespace

TEST_F(ContextImport, textLikeFilesBecomeContextFilesSettledByTheCallersIDs)
{
    struct Case
    {
        QString name;
        QByteArray bytes;
        QString text;
    };
    const QList<Case> cases {
        { u"notes.txt"_s, "  the budget is fixed \n\n", u"the budget is fixed"_s },
        { u"Plan.MD"_s, "# Plan\n- ship", u"# Plan\n- ship"_s },
        { u"data.csv"_s, "a,b\n1,2\n", u"a,b\n1,2"_s },
        { u"config.json"_s, "{\"k\": 1}", u"{\"k\": 1}"_s },
        { u"main.cpp"_s, "int main() {}", u"int main() {}"_s },
        { u"Makefile"_s, "all:\n\ttrue", u"all:\n\ttrue"_s },
        { u"latin.txt"_s, "caf\xe9", u"café"_s },
        { u"wide.txt"_s,
            QByteArray("\xff\xfe"
                       "h\0i\0",
                6),
            u"hi"_s },
    };
    QStringList paths;
    for (const Case &c : cases)
        paths.append(write(c.name, c.bytes));
    seam::setLastError(*state, u"an earlier notice"_s);
    const QList<AttachmentRequest> batch = items(paths);

    const QList<AttachmentOutcome> outcomes = runAsync(import().importContext(batch).value());

    ASSERT_EQ(outcomes.size(), cases.size());
    ASSERT_EQ(files().size(), cases.size());
    for (qsizetype i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name.toStdString());
        EXPECT_EQ(outcomes[i].item, batch[i].item);
        ASSERT_TRUE(outcomes[i].added);
        EXPECT_EQ(*outcomes[i].added, files()[i].id);
        EXPECT_EQ(files()[i].name, cases[i].name);
        EXPECT_EQ(files()[i].text, cases[i].text);
        EXPECT_EQ(files()[i].origin, ImportedContextOrigin::local);
    }
    EXPECT_EQ(lastError(), std::nullopt);
    EXPECT_FALSE(state->contextState().contextImporting.value());
}

TEST_F(ContextImport, refusedFilesAreNamedInOneMessageAndTheRestAttach)
{
    const QList<AttachmentRequest> batch
        = items({ write(u"ok.txt"_s, "kept"), write(u"Slides.PDF"_s, "%PDF-1.7"), write(u"blank.txt"_s, "  \n\t\n"),
            write(u"photo.png"_s, QByteArray("\x89PNG\r\n\x1A\n\0\0\0\rIHDR", 16)), dir.filePath(u"gone.md"_s) });

    const QList<AttachmentOutcome> outcomes = runAsync(import().importContext(batch).value());

    ASSERT_EQ(files().size(), 1);
    EXPECT_EQ(files()[0].text, u"kept"_s);
    EXPECT_EQ(lastError(),
        u"Import issues — Slides.PDF: Could not read file: Qt PDF could not open the document; blank.txt: File "
        u"contained no readable text.; photo.png: Unsupported file type: .png; gone.md: Could not read file: No such "
        u"file or directory"_s);
    ASSERT_EQ(outcomes.size(), 5);
    EXPECT_TRUE(outcomes[0].added);
    for (qsizetype i = 1; i < outcomes.size(); ++i) {
        EXPECT_FALSE(outcomes[i].added);
        EXPECT_FALSE(outcomes[i].issue.isEmpty());
        EXPECT_FALSE(outcomes[i].cancelled);
    }
}

TEST_F(ContextImport, namesThatDifferOnlyInUnicodeNormalizationKeepTheirOwnIDs)
{
    const QString composed = u"caf\u00e9.txt"_s;
    const QString decomposed = u"cafe\u0301.txt"_s;
    const QList<AttachmentRequest> batch = items({ write(composed, "composed"), write(decomposed, "decomposed") });

    const QList<AttachmentOutcome> outcomes = runAsync(import().importContext(batch).value());

    ASSERT_EQ(outcomes.size(), 2);
    ASSERT_TRUE(outcomes[0].added && outcomes[1].added);
    EXPECT_NE(*outcomes[0].added, *outcomes[1].added);
    EXPECT_EQ(fileWithID(*outcomes[0].added)->text, u"composed"_s);
    EXPECT_EQ(fileWithID(*outcomes[0].added)->name, composed);
    EXPECT_EQ(fileWithID(*outcomes[1].added)->text, u"decomposed"_s);
    EXPECT_EQ(fileWithID(*outcomes[1].added)->name, decomposed);
}

TEST_F(ContextImport, imagesOverTwentyMegabytesAreRefusedEachByName)
{
    const QList<AttachmentRequest> batch = items({ sparse(u"exact.png"_s, 20'971'520), sparse(u"big.png"_s, 20'971'521),
        dir.filePath(u"missing.png"_s), write(u"small.jpg"_s, "jpeg bytes") });

    const QList<AttachmentOutcome> outcomes = runAsync(import().attachImages(batch).value());

    const QList<Attachment> images = state->composer().pendingImages().value();
    ASSERT_EQ(images.size(), 2);
    EXPECT_EQ(images[0].name, u"exact.png"_s);
    EXPECT_EQ(images[0].imageData.size(), 20'971'520);
    EXPECT_EQ(images[1].imageData, QByteArray("jpeg bytes"));
    EXPECT_EQ(*outcomes[0].added, images[0].id);
    EXPECT_FALSE(outcomes[1].added);
    EXPECT_FALSE(outcomes[2].added);
    EXPECT_EQ(*outcomes[3].added, images[1].id);
    EXPECT_EQ(lastError(), u"Image issues — big.png: image too large (max 20 MB); missing.png: unreadable"_s);

    // A batch that all goes in leaves the notice as it was.
    runAsync(import().attachImages(items({ write(u"more.png"_s, "x") })).value());
    EXPECT_EQ(lastError(), u"Image issues — big.png: image too large (max 20 MB); missing.png: unreadable"_s);
}

TEST_F(ContextImport, removalsTakeOutOnlyTheGivenID)
{
    const QList<AttachmentOutcome> added
        = runAsync(import().importContext(items({ write(u"a.txt"_s, "a"), write(u"b.txt"_s, "b") })).value());
    const QList<AttachmentOutcome> images
        = runAsync(import().attachImages(items({ write(u"a.png"_s, "1"), write(u"b.png"_s, "2") })).value());

    import().removeContextFile(*added[0].added);
    import().removeContextFile(QUuid::createUuid());
    import().removeImage(*images[1].added);
    import().removeImage(QUuid::createUuid());

    ASSERT_EQ(files().size(), 1);
    EXPECT_EQ(files()[0].id, *added[1].added);
    ASSERT_EQ(state->composer().pendingImages().value().size(), 1);
    EXPECT_EQ(state->composer().pendingImages().value()[0].id, *images[0].added);
}

TEST_F(ContextImport, cancellingOneItemOfABatchCancelsOnlyItAndTakesBackWhatItBrought)
{
    const QList<AttachmentRequest> batch
        = items({ write(u"a.txt"_s, "a"), write(u"b.txt"_s, "b"), write(u"c.txt"_s, "c"), write(u"d.txt"_s, "d") });
    // "a" is cancelled the moment it lands, while the batch still reads the others; "c" before its turn.
    const auto landed = state->contextState().contextFiles.onValueChanged([&] {
        if (files().size() == 1 && files()[0].name == u"a.txt"_s)
            import().cancelAttachment(batch[0].item);
    });
    TaskHandle<QList<AttachmentOutcome>> handle = import().importContext(batch);
    import().cancelAttachment(batch[2].item);

    const QList<AttachmentOutcome> outcomes = runAsync(handle.value());

    ASSERT_EQ(outcomes.size(), 4);
    EXPECT_TRUE(outcomes[0].cancelled);
    EXPECT_FALSE(outcomes[0].added);
    EXPECT_TRUE(outcomes[1].added);
    EXPECT_TRUE(outcomes[2].cancelled);
    EXPECT_TRUE(outcomes[3].added);
    ASSERT_EQ(files().size(), 2);
    EXPECT_EQ(files()[0].id, *outcomes[1].added);
    EXPECT_EQ(files()[1].id, *outcomes[3].added);
    EXPECT_EQ(lastError(), std::nullopt);

    // Once the batch is over its ids are no longer running: a late cancel takes nothing out.
    import().cancelAttachment(batch[1].item);
    EXPECT_EQ(files().size(), 2);
}

TEST_F(ContextImport, aCancelledBatchAddsNothing)
{
    const QList<AttachmentRequest> batch = items({ write(u"a.png"_s, "1"), write(u"b.png"_s, "2") });
    // The whole batch is cancelled once its first image has landed.
    std::optional<TaskHandle<QList<AttachmentOutcome>>> handle;
    const auto landed = state->composer().pendingImages().onValueChanged([&] {
        if (handle && !state->composer().pendingImages().value().isEmpty())
            handle->cancel();
    });
    QList<AttachmentOutcome> reported;
    handle = import().attachImages(batch, [&](const QList<AttachmentOutcome> &outcomes) { reported = outcomes; });

    const QList<AttachmentOutcome> outcomes = runAsync(handle->valueEvenIfCancelled());

    EXPECT_TRUE(state->composer().pendingImages().value().isEmpty());
    EXPECT_EQ(reported, outcomes);
    ASSERT_EQ(outcomes.size(), 2);
    EXPECT_TRUE(outcomes[0].cancelled && outcomes[1].cancelled);
    EXPECT_FALSE(outcomes[0].added || outcomes[1].added);
}

TEST_F(ContextImport, aFolderIsScannedIntoItsReadableFilesAndItsListSaved)
{
    write(u"Specs/readme.md"_s, "read me first");
    write(u"Specs/docs/plan.md"_s, "the plan");
    write(u"Specs/docs/copy.md"_s, "the plan");
    write(u"Specs/.hidden.md"_s, "hidden");
    write(u"Specs/node_modules/lib.js"_s, "ignored");
    write(u"Specs/logo.png"_s, "not text");
    const AttachmentRequest picked = item(dir.filePath(u"Specs"_s));

    const QList<AttachmentOutcome> outcomes = runAsync(import().attachContextFolder(picked).value());

    const QList<ContextFolder> folders = state->contextState().contextFolders.value();
    ASSERT_EQ(folders.size(), 1);
    ASSERT_TRUE(outcomes[0].added);
    EXPECT_EQ(folders[0].id, *outcomes[0].added);
    EXPECT_EQ(folders[0].name, u"Specs"_s);
    EXPECT_EQ(folders[0].path, QFileInfo(dir.filePath(u"Specs"_s)).canonicalFilePath());
    ASSERT_EQ(folders[0].files.size(), 2);
    EXPECT_EQ(folders[0].files[0].name, u"readme.md"_s);
    EXPECT_EQ(folders[0].files[1].text, u"the plan"_s);
    // The second copy repeats the first's text: left out, and said so.
    EXPECT_EQ(folders[0].skipped.size(), 1);
    EXPECT_EQ(lastError(), u"\"Specs\": attached 2 file(s); 1 left out (folder budget)."_s);
    const QVariantList saved = state->userDefaults().object(u"context.folders"_s).toList();
    ASSERT_EQ(saved.size(), 1);
    EXPECT_EQ(saved[0].toMap().value(u"path"_s).toString(), folders[0].path);
    EXPECT_EQ(saved[0].toMap().value(u"name"_s).toString(), u"Specs"_s);
    EXPECT_FALSE(state->contextState().contextImporting.value());

    import().detachContextFolder(folders[0].id);
    EXPECT_TRUE(state->contextState().contextFolders.value().isEmpty());
    EXPECT_TRUE(state->userDefaults().object(u"context.folders"_s).toList().isEmpty());
}

TEST_F(ContextImport, folderAttachRefusalsSayWhy)
{
    QStringList names { u"zeta"_s, u"Alpha"_s, u"beta"_s, u"Gamma"_s };
    for (const QString &name : names) {
        write(name + u"/notes.txt"_s, name.toUtf8());
        runAsync(import().attachContextFolder(item(dir.filePath(name))).value());
    }
    QStringList order;
    for (const ContextFolder &folder : state->contextState().contextFolders.value())
        order.append(folder.name);
    EXPECT_EQ(order, (QStringList { u"Alpha"_s, u"beta"_s, u"Gamma"_s, u"zeta"_s }));

    write(u"fifth/notes.txt"_s, "5");
    const QList<AttachmentOutcome> fifth
        = runAsync(import().attachContextFolder(item(dir.filePath(u"fifth"_s))).value());
    EXPECT_FALSE(fifth[0].added);
    EXPECT_EQ(lastError(), u"You can attach up to 4 folders. Remove one before adding another."_s);

    // The same folder through a symbolic link is the one attached, attached again in its place.
    ASSERT_TRUE(QFile::link(dir.filePath(u"beta"_s), dir.filePath(u"link"_s)));
    const QList<AttachmentOutcome> again
        = runAsync(import().attachContextFolder(item(dir.filePath(u"link"_s))).value());
    EXPECT_TRUE(again[0].added);
    EXPECT_EQ(state->contextState().contextFolders.value().size(), 4);

    const QList<AttachmentOutcome> missing
        = runAsync(import().attachContextFolder(item(dir.filePath(u"nowhere"_s))).value());
    EXPECT_FALSE(missing[0].added);
    EXPECT_EQ(lastError(), u"You can attach up to 4 folders. Remove one before adding another."_s);
    import().detachContextFolder(*again[0].added);
    runAsync(import().attachContextFolder(item(dir.filePath(u"nowhere"_s))).value());
    EXPECT_EQ(lastError(), u"Could not attach \"nowhere\". Check that the folder is readable and try again."_s);
}

TEST_F(ContextImport, mediaWithoutALeaseFailsAtOnceAndNeverRaisesAttaching)
{
    int attachingRaised = 0;
    const auto watch = state->assistant().attaching.onValueChanged([&] { attachingRaised += 1; });
    const QList<AttachmentRequest> batch = items({ write(u"talk.m4a"_s, "audio"), write(u"demo.mp4"_s, "video") });

    TaskHandle<QList<AttachmentOutcome>> handle = import().attachMedia(batch, std::nullopt);
    const QList<AttachmentOutcome> outcomes = runAsync(handle.value());

    EXPECT_EQ(attachingRaised, 0);
    EXPECT_TRUE(files().isEmpty());
    ASSERT_EQ(outcomes.size(), 2);
    EXPECT_FALSE(outcomes[0].added || outcomes[1].added);
    EXPECT_EQ(lastError(),
        u"Media issues — talk.m4a: no account to transcribe for; demo.mp4: no account to transcribe for"_s);
}

TEST_F(ContextImport, mediaIsTranscribedIntoContextFilesUnderItsLease)
{
    auto service = std::make_shared<ScriptedTranscriptionService>();
    service->reply = [](int index, const auto &) { return index == 0 ? u"  we agreed on Friday "_s : u"   "_s; };
    AppStateDependencies dependencies;
    dependencies.transcriptionServiceFactory
        = [service](TranscriptionEngine, QString, QString, QString, std::optional<QString>) { return service; };
    dependencies.hooks.mediaWAVExtractorOverride = [](QUrl url) -> QCoro::Task<QByteArray> {
        if (url.fileName() == u"broken.mov"_s)
            throw Error(u"The file has no audio track."_s);
        co_return QByteArray("RIFF");
    };
    rebuildStore(std::move(dependencies));
    std::optional<appstate::MediaAttachmentRequestLease> lease = import().mediaLease();
    ASSERT_TRUE(lease);
    const QList<AttachmentRequest> batch
        = items({ dir.filePath(u"call.m4a"_s), dir.filePath(u"silent.wav"_s), dir.filePath(u"broken.mov"_s) });

    const QList<AttachmentOutcome> outcomes = runAsync(import().attachMedia(batch, lease).value());

    ASSERT_EQ(files().size(), 1);
    EXPECT_EQ(files()[0].name, u"call.m4a"_s);
    EXPECT_EQ(files()[0].text, u"we agreed on Friday"_s);
    EXPECT_EQ(*outcomes[0].added, files()[0].id);
    EXPECT_FALSE(outcomes[1].added || outcomes[2].added);
    EXPECT_EQ(lastError(), u"Media issues — silent.wav: no speech found; broken.mov: The file has no audio track."_s);
    EXPECT_FALSE(state->assistant().attaching.value());
}

} // namespace VELMORA_UNITY_ID
