/*
 * Checks the wording, symbols and enabling rules of the ask composer as plain functions: values go
 * in, strings and booleans come out, with no store, facade or event loop involved. The larger
 * tests are tables whose rows pair one input state with the results expected for it, and a loop
 * runs each row under a trace so that a failure tells which state broke. Because the expected
 * strings are spelled out in full, a change of wording has to be made here as well. The tests
 * share no state and can run in any order.
 */
#include "Presentation/AskComposerText.h"

#include "Models/QuickPrompt.h"

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;

namespace {

using Feedback = ComposerAttachmentFeedback;
using Kind = Feedback::Kind;
using Phase = Feedback::Phase;
namespace Text = AskComposerText;

TEST(AskComposerText, sendingNeedsSomethingToAskAndNothingImporting)
{
    struct Case
    {
        const char *name;
        QString draft;
        bool images;
        bool importing;
        bool canSend;
        QString help;
    };
    const QString ask = u"Ask (↵)"_s;
    const QString wait = u"Wait for attachments to finish"_s;
    const QString empty = u"Attach or type a message"_s;
    const Case cases[] = {
        { "nothing", QString(), false, false, false, empty },
        { "spaces and line breaks only", u"  \n\t \n"_s, false, false, false, empty },
        { "text", u" Who owns hiring? "_s, false, false, true, ask },
        { "an image and no text", QString(), true, false, true, ask },
        { "text while a file imports", u"Summarise it"_s, false, true, false, wait },
        { "an image while a file imports", QString(), true, true, false, wait },
        { "nothing while a file imports", QString(), false, true, false, wait },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A draft of spaces and line breaks counts as empty, an image alone is enough to send, and
        // a running import blocks sending whatever else is there.
        const bool canSend = Text::canSend(c.draft, c.images, c.importing);
        EXPECT_EQ(canSend, c.canSend);
        // The help is derived from the computed flag plus the import flag. With nothing typed and
        // a file importing, canSend is false and importing is true, so the text is the waiting one
        // and not the request to type something.
        EXPECT_EQ(Text::sendHelp(canSend, c.importing), c.help);
    }
}

TEST(AskComposerText, dictationTextsFollowTheFirstStateThatHolds)
{
    struct Case
    {
        const char *name;
        Text::Dictation dictation;
        QString placeholder;
        QString symbol;
        QString accessibleName;
        QString help;
    };
    const QString dictate = u"Dictate the prompt"_s;
    const QString stop = u"Stop capturing"_s;
    const QString insert = u"Stop and insert what was said"_s;
    // The four flags are positional. Going by the rows, they stand for listening, transcribing,
    // capturing from the call and a recording in progress, so swapping two of them changes the
    // state a row describes.
    const Case cases[] = {
        { "idle", {}, u"Ask anything, attach, or start from a prompt…"_s, u"mic"_s, dictate,
            u"Dictate instead of typing"_s },
        { "idle during a recording", { false, false, false, true }, u"Ask anything, attach, or start from a prompt…"_s,
            u"waveform"_s, dictate, u"Capture what is being said in the call as your prompt"_s },
        { "listening", { true, false, false, false }, u"Listening — press again to stop"_s, u"mic.fill"_s, stop,
            insert },
        { "capturing the call", { false, false, true, true }, u"Capturing from the call — press again to use it"_s,
            u"mic.fill"_s, stop, insert },
        { "capturing wins over transcribing", { false, true, true, true },
            u"Capturing from the call — press again to use it"_s, QString(), stop, insert },
        { "transcribing counts as idle", { false, true, false, false }, u"Transcribing…"_s, QString(), dictate,
            u"Dictate instead of typing"_s },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Text::placeholder(c.dictation), c.placeholder);
        // The symbol does not follow the same order as the placeholder: with capturing and
        // transcribing both set, the placeholder names the capture while the symbol is empty, as
        // it is for transcribing alone.
        EXPECT_EQ(Text::dictationSymbol(c.dictation), c.symbol);
        EXPECT_EQ(Text::dictationAccessibleName(c.dictation), c.accessibleName);
        EXPECT_EQ(Text::dictationHelp(c.dictation), c.help);
    }
    EXPECT_DOUBLE_EQ(Text::listeningRingScale(0.0F), 1.0);
    // The scale grows linearly from 1 by 0.35 times the level: 0.5 gives 1 + 0.175 = 1.175. A
    // level of 2.0 is held at 1.35.
    EXPECT_DOUBLE_EQ(Text::listeningRingScale(0.5F), 1.175);
    EXPECT_DOUBLE_EQ(Text::listeningRingScale(2.0F), 1.35) << "the ring never grows beyond 1.35";
    // Comparisons with NaN are false, so a plain clamp would let it through; the ring has to fall
    // back to its resting size.
    EXPECT_DOUBLE_EQ(Text::listeningRingScale(std::numeric_limits<float>::quiet_NaN()), 1.0);
}

TEST(AskComposerText, theStripAndItsTranscribingRow)
{
    // With three zero counts and the flag off the strip stays hidden; the next four lines raise
    // one argument at a time to show that each suffices alone.
    EXPECT_FALSE(Text::showsStrip(0, 0, 0, false));
    EXPECT_TRUE(Text::showsStrip(1, 0, 0, false));
    EXPECT_TRUE(Text::showsStrip(0, 1, 0, false));
    EXPECT_TRUE(Text::showsStrip(0, 0, 1, false));
    EXPECT_TRUE(Text::showsStrip(0, 0, 0, true));
    EXPECT_TRUE(Text::showsTranscribingRow(true, false));
    EXPECT_FALSE(Text::showsTranscribingRow(true, true)) << "the media item's chip shows the progress";
    EXPECT_FALSE(Text::showsTranscribingRow(false, false));
}

TEST(AskComposerText, statusChipTextsAgreeForEveryKindAndPhase)
{
    struct Case
    {
        Kind kind;
        Phase phase;
        QString status;
        QString symbol;
    };
    // A default-constructed phase is the importing one, which the expected texts of its rows rely
    // on.
    const Phase importing;
    const Phase failed { Phase::failed, {} };
    const Phase ready = Phase::readyWith(QUuid::createUuid());
    // The kind picks the verb: images and files import, folders index, audio and video transcribe.
    // A finished item reads the same whatever its kind.
    const Case cases[] = {
        { Kind::image, importing, u"Importing…"_s, u"photo"_s },
        { Kind::image, failed, u"Importing failed"_s, u"photo"_s },
        { Kind::file, importing, u"Importing…"_s, u"doc"_s },
        { Kind::file, ready, u"Ready"_s, u"doc"_s },
        { Kind::folder, importing, u"Indexing…"_s, u"folder"_s },
        { Kind::folder, failed, u"Indexing failed"_s, u"folder"_s },
        { Kind::audio, importing, u"Transcribing…"_s, u"waveform"_s },
        { Kind::audio, ready, u"Ready"_s, u"waveform"_s },
        { Kind::video, failed, u"Transcribing failed"_s, u"film"_s },
        { Kind::video, ready, u"Ready"_s, u"film"_s },
    };
    for (const Case &c : cases) {
        // The name carries markup and an ampersand on purpose. The accessible name and the tooltip
        // must return it unchanged, so escaping it inside these functions would fail here.
        const Feedback::Item item { QUuid::createUuid(), u"Q3 <b>plan</b> & notes.pdf"_s, c.kind, c.phase };
        SCOPED_TRACE(c.status.toStdString());
        EXPECT_EQ(Text::status(item), c.status);
        EXPECT_EQ(Text::kindSymbol(c.kind), c.symbol);
        EXPECT_EQ(Text::statusAccessibleName(item), u"Attachment Q3 <b>plan</b> & notes.pdf, "_s + c.status);
        EXPECT_EQ(Text::statusToolTip(item), u"Q3 <b>plan</b> & notes.pdf — "_s + c.status);
        // An item that is still importing offers to cancel; a failed or ready one offers to
        // remove.
        EXPECT_EQ(Text::statusRemoveName(item),
            (c.phase.value == Phase::importing ? u"Cancel "_s : u"Remove "_s) + item.name);
    }
    // Three separate dots would look alike but fail, since the last character must be U+2026.
    EXPECT_TRUE(Text::status({ {}, {}, Kind::file, importing }).endsWith(QChar(0x2026))) << "one ellipsis character";
}

TEST(AskComposerText, folderPromptAndButtonTexts)
{
    EXPECT_EQ(Text::folderCount(0), u"0 indexed"_s);
    EXPECT_EQ(Text::folderAccessibleName(u"Slides"_s, 0), u"Folder attachment Slides, 0 files indexed"_s);
    EXPECT_EQ(Text::folderAccessibleName(u"Slides"_s, 12), u"Folder attachment Slides, 12 files indexed"_s);
    // The unavailable flag overrides the count, so a folder that cannot be read does not appear as
    // one with 0 files.
    EXPECT_EQ(Text::folderCount(0, true), u"Unavailable"_s);
    EXPECT_EQ(Text::folderAccessibleName(u"Slides"_s, 0, true), u"Folder attachment Slides, unavailable"_s);

    EXPECT_FALSE(Text::offersSaveAsPrompt(u"  \n "_s));
    EXPECT_TRUE(Text::offersSaveAsPrompt(u"  x "_s));

    QuickPrompt prompt;
    prompt.icon = u"📝"_s;
    prompt.title = u"Risks & next steps"_s;
    // Qt buttons take a single ampersand as the mark of a shortcut key, so it is doubled to be
    // drawn as one. Two spaces separate the icon from the title.
    EXPECT_EQ(Text::startingPromptTitle(prompt), u"📝  Risks && next steps"_s);
    EXPECT_EQ(Text::escapedForButton(u"R&D.pdf"_s), u"R&&D.pdf"_s);
}

} // namespace

} // namespace VELMORA_UNITY_ID
