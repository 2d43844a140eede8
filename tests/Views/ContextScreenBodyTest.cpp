/*
 * Puts the live context screen over a real AppState and Presentation and checks what its widgets
 * show. State goes in through StoreTestSeam or the user defaults, settle() lets it reach the
 * screen, and the outcome is read back from child widgets found by object name. Input made by
 * mouse and keyboard runs the other way, and the glossary test follows it into the stored setting.
 * Since settling may replace parts of the screen, a widget pointer taken before it should be
 * looked up again unless the widget is known to stay.
 */
#include "Views/Live/ContextScreenBody.h"
#include "AppState/AppState.h"
#include "AppState/StoreTestSeam.h"
#include "Config/ConfigKeys.h"
#include "DesignSystem/StyledButton.h"
#include "DesignSystem/Surfaces.h"
#include "Platform/Settings/UserDefaults.h"
#include "Presentation/Presentation.h"
#include "Views/Recap/RecapSection.h"
#include "support/TempHome.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;
using Seam = appstate::StoreTestSeam;

namespace {

// Gives the file a new id on each call, so two files with equal names and texts are still
// different files to the store.
ImportedContextFile attached(const QString &name, const QString &text)
{
    ImportedContextFile file;
    file.id = QUuid::createUuid();
    file.name = name;
    file.text = text;
    file.origin = ImportedContextOrigin::local;
    return file;
}

// The members are built in this order and destroyed in reverse: the temporary home exists before
// the store and outlasts it, and the presentation, which refers to the store, goes first.
struct ContextScreen : testing::Test
{
    test::TempHome home;
    AppState store { AppStateDependencies {} };
    Presentation presentation { store };

    // Lets the facade take the store's change and the replaced contents go.
    static void settle()
    {
        // The order matters: processing events may replace widgets, and the second call then
        // deletes the old ones. processEvents() alone does not run deferred deletes posted outside
        // an event loop, so replaced rows would still turn up in findChildren() and be counted
        // twice.
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    // Searches the whole tree below root and returns the first match. A miss is recorded as a
    // failure but does not stop the test, so a caller that dereferences the result at once crashes
    // after the message.
    template<typename T = QWidget> static T *find(QWidget &root, const QString &identifier)
    {
        T *found = root.findChild<T *>(identifier);
        EXPECT_NE(found, nullptr) << identifier.toStdString();
        return found;
    }
    // The texts of the pills a flow shows.
    static QStringList pills(QWidget &root, const QString &identifier)
    {
        QStringList texts;
        // Direct children only, so widgets nested inside a pill add no entries of their own.
        for (const QWidget *pill : find(root, identifier)->findChildren<QWidget *>(Qt::FindDirectChildrenOnly))
            texts << pill->accessibleName();
        return texts;
    }
    static QString previewTitle(QWidget &root)
    {
        return find<RecapSection>(root, u"context.preview"_s)->titleLabel()->shownText();
    }
    QString storedGlossary() const
    {
        // A key that was never stored reads as an empty string here, the same as a stored empty
        // glossary.
        return store.userDefaults().string(Config::Keys::transcriptionGlossary).value_or(QString());
    }
};

TEST_F(ContextScreen, WithNothingAttachedSaysWhatTheModelKnows)
{
    // The second argument is an optional glossary. With std::nullopt the screen takes the terms
    // from the user defaults, as the glossary test shows.
    ContextScreenBody body(presentation, std::nullopt);
    EXPECT_EQ(find<RecapSection>(body, u"context.files"_s)->countLabel()->text(), u"0"_s);
    EXPECT_TRUE(find<RecapSection>(body, u"context.preview"_s)->isHidden());
    EXPECT_TRUE(find<RecapSection>(body, u"context.sets"_s)->isHidden()) << "no sets, no header";
    // Looks the section's content up on each call, because a state change can replace it. The cast
    // is unchecked, so this fits only while the section shows a plain caption label, as it does
    // with nothing attached.
    const auto captionOf = [&](const QString &section) {
        return static_cast<QLabel *>(find<RecapSection>(body, section)->content())->text();
    };
    EXPECT_EQ(captionOf(u"context.files"_s), u"Nothing attached. Files added here are sent whole with every ask."_s);
    EXPECT_EQ(captionOf(u"context.notes"_s), u"Grounding notes typed under Add context travel with every ask."_s);

    // Recording changes the wording for files. The notes of white space count as blank, so the
    // notes caption stays as it was.
    Seam::setStatus(store, appstate::RecordingStatus::recording);
    Seam::setContextNotes(store, u" \n "_s);
    settle();
    EXPECT_EQ(captionOf(u"context.files"_s), u"Nothing attached — the model knows only the call."_s);
    EXPECT_EQ(captionOf(u"context.notes"_s), u"Grounding notes typed under Add context travel with every ask."_s);

    Seam::setSelectedTranscriptionEngine(store, TranscriptionEngine::deepgram);
    settle();
    EXPECT_FALSE(find<QLabel>(body, u"context.whatLeaves"_s)->text().contains(u"never leaves"_s));
}

TEST_F(ContextScreen, PickingAFileMovesTheHighlightAndThePreview)
{
    // Split at line breaks this text has one line with words in it, so the preview holds one
    // label. The second file's lines are empty, a space, a tab and empty, so its preview holds
    // none.
    const ImportedContextFile first = attached(u"Brief.md"_s, u"\n  Launch on the twelfth \n"_s);
    const ImportedContextFile second = attached(u"Notes.txt"_s, u"\n \n\t\n"_s);
    Seam::setContextFiles(store, { first, second });
    settle();
    ContextScreenBody body(presentation, std::nullopt);
    // The screen needs a size and must be shown for the rows to get real geometry, which the click
    // position below is worked out from.
    body.resize(1000, 700);
    body.show();
    settle();

    const QList<QAbstractButton *> rows = body.findChildren<QAbstractButton *>(u"context.file"_s);
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(previewTitle(body), u"BRIEF.MD"_s) << "the first file until another is picked";
    EXPECT_EQ(find(body, u"context.preview.lines"_s)->findChildren<QLabel *>().size(), 1);

    // Clicks four pixels inside the right edge at half height, away from the start of the row, to
    // show that the row takes the click over its width. Index 1 is the second file, so the rows
    // follow the store's order.
    QTest::mouseClick(rows.at(1), Qt::LeftButton, {}, QPoint(rows.at(1)->width() - 4, rows.at(1)->height() / 2));
    settle();
    EXPECT_EQ(previewTitle(body), u"NOTES.TXT"_s);
    EXPECT_TRUE(find(body, u"context.preview.lines"_s)->findChildren<QLabel *>().isEmpty()) << "only blank lines";

    // The picked file goes: the first remaining one is shown.
    Seam::setContextFiles(store, { first });
    settle();
    EXPECT_EQ(previewTitle(body), u"BRIEF.MD"_s);
}

TEST_F(ContextScreen, GlossaryAddsTermsAndRefusesABadOneKeepingIt)
{
    // The stored term differs from the given ones below, so the pills tell which source the screen
    // used.
    store.userDefaults().setString(Config::Keys::transcriptionGlossary, u"Anna"_s);
    {
        // This screen lives in its own block and is gone before the next one is built. The given
        // text splits at the semicolon and loses the space after it, giving two terms in their
        // original order.
        ContextScreenBody given(presentation, u"Zed; Yan"_s);
        EXPECT_EQ(pills(given, u"context.glossary.terms"_s), QStringList({ u"Zed"_s, u"Yan"_s }))
            << "a given glossary comes first";
    }
    ContextScreenBody body(presentation, std::nullopt);
    auto *field = find<QLineEdit>(body, u"context.glossary.term"_s);
    auto *add = find<QAbstractButton>(body, u"context.glossary.add"_s);
    auto *refusal = find<QLabel>(body, u"context.glossary.refusal"_s);
    EXPECT_EQ(pills(body, u"context.glossary.terms"_s), QStringList({ u"Anna"_s }));

    // White space is no term: the button stays disabled, and Return, which does not go through the
    // button, leaves the stored glossary alone too.
    QTest::keyClicks(field, u"  \t"_s);
    EXPECT_FALSE(add->isEnabled());
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_EQ(storedGlossary(), u"Anna"_s);

    // The settings window stores a term while the screen is open: it shows, and the next addition keeps it.
    store.userDefaults().setString(Config::Keys::transcriptionGlossary, u"Anna\nBob"_s);
    settle();
    EXPECT_EQ(pills(body, u"context.glossary.terms"_s), QStringList({ u"Anna"_s, u"Bob"_s }));
    field->clear();
    QTest::keyClicks(field, u"Carla, Dana; Emil"_s);
    EXPECT_TRUE(add->isEnabled());
    QTest::keyClick(field, Qt::Key_Return);
    // One entry can carry several terms, parted by commas or semicolons, and the setting keeps one
    // term per line. Two stored terms and three typed ones make the five pills checked below.
    EXPECT_EQ(storedGlossary(), u"Anna\nBob\nCarla\nDana\nEmil"_s);
    EXPECT_TRUE(field->text().isEmpty());
    EXPECT_EQ(pills(body, u"context.glossary.terms"_s).size(), 5);

    // Differs from the stored "Dana" in case alone and is still refused as a duplicate, so nothing
    // is written. The message quotes the term as it was typed.
    QTest::keyClicks(field, u"dana"_s);
    add->click();
    EXPECT_EQ(storedGlossary(), u"Anna\nBob\nCarla\nDana\nEmil"_s);
    EXPECT_EQ(field->text(), u"dana"_s) << "the refused term stays to be corrected";
    EXPECT_FALSE(refusal->isHidden());
    EXPECT_EQ(refusal->text(), u"\u201Cdana\u201D is already in the glossary."_s);
    // Editing the refused term is enough to hide the message; no new attempt to add is needed.
    QTest::keyClick(field, Qt::Key_Backspace);
    EXPECT_TRUE(refusal->isHidden());
}

TEST_F(ContextScreen, FoldersSetsAndFileKinds)
{
    // One file read and one name skipped give the summary "1 file · 1 left out". The skipped name
    // is what the amber colour goes with here.
    ContextFolder folder;
    folder.id = QUuid::createUuid();
    folder.name = u"specs"_s;
    folder.path = u"/home/anna/specs"_s;
    folder.files = { attached(u"a.md"_s, u"a"_s) };
    folder.skipped = { u"b.bin"_s };
    Seam::setContextFolders(store, { folder });
    Seam::setStoredContextSets(store, { ContextSet { QUuid::createUuid(), u"Weekly"_s, {}, QString(), std::nullopt } });
    ContextScreenBody body(presentation, std::nullopt);
    settle();

    auto *row = find(body, u"context.folder"_s);
    EXPECT_EQ(row->toolTip(), u"/home/anna/specs"_s);
    auto *summary = find<ThemedLabel>(*row, u"context.folder.summary"_s);
    EXPECT_EQ(summary->text(), u"1 file \u00B7 1 left out"_s);
    EXPECT_EQ(summary->color(), Theme::amber);
    EXPECT_FALSE(find<RecapSection>(body, u"context.sets"_s)->isHidden());

    // A saved folder out of reach at launch is listed as such, not as an empty one.
    folder.files.clear();
    folder.skipped.clear();
    folder.unavailable = true;
    Seam::setContextFolders(store, { folder });
    settle();
    // The row is fetched again because the folder change may have replaced it, which would leave
    // the earlier pointers dangling.
    summary = find<ThemedLabel>(*find(body, u"context.folder"_s), u"context.folder.summary"_s);
    EXPECT_EQ(summary->text(), u"Unavailable"_s);
    EXPECT_EQ(summary->color(), Theme::amber);

    auto *toggle = find<StyledButton>(body, u"context.fileKinds.toggle"_s);
    // The collapsed list shows 12 kinds and the toggle counts the rest: 12 + 50 = 62 once opened.
    // The second click has to bring back exactly the first 12.
    EXPECT_EQ(pills(body, u"context.fileKinds"_s).size(), 12);
    EXPECT_EQ(toggle->text(), u"+50 more"_s);
    toggle->click();
    EXPECT_EQ(pills(body, u"context.fileKinds"_s).size(), 62);
    EXPECT_EQ(toggle->text(), u"Show fewer"_s);
    toggle->click();
    EXPECT_EQ(pills(body, u"context.fileKinds"_s).size(), 12);
}

} // namespace

} // namespace VELMORA_UNITY_ID
