/*
 * Exercises the blind-spot cards and the status label through their public surface: a card gets a
 * suggestion and callbacks, its child buttons are looked up by object name and clicked, and the
 * result is read from counters, the clipboard and accessible names. The cards are not shown here,
 * so a button counts as present when it would appear along with its card. The label test feeds
 * sentences and link targets straight into the label and counts the sign-in signals that come
 * back.
 */
#include "Views/BlindSpotCards.h"

#include "DesignSystem/StyledButton.h"
#include "Presentation/BlindSpotPanelPresentation.h"
#include "Views/BlindSpotStatusLabel.h"

#include <QClipboard>
#include <QGuiApplication>

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;

namespace {

// Works for a card that was never shown: isVisibleTo asks whether the button would appear if the
// card did. A hidden button is therefore reported as null, the same as a missing one.
StyledButton *cardButton(QWidget *card, const QString &identifier)
{
    for (StyledButton *button : card->findChildren<StyledButton *>(identifier))
        if (button->isVisibleTo(card))
            return button;
    return nullptr;
}

// The spaces around cheapTest are part of the data: the copy test expects them on the clipboard,
// so dropping them here would weaken it.
Suggestion testableHunch()
{
    return Suggestion { .title = u"A second vendor"_s,
        .kind = SuggestionKind::hypothesis,
        .claim = u"Another vendor is in the running."_s,
        .cheapTest = u" Are you looking elsewhere? "_s };
}

} // namespace

TEST(SuggestionCard, buttonsCallBackAtOnceAndTheCoverButtonNeedsAnOpenCardAndAnAction)
{
    int asked = 0, dismissed = 0, covered = 0;
    SuggestionCard card(
        testableHunch(), [&] { ++asked; }, [&] { ++dismissed; }, [&] { ++covered; });
    ASSERT_TRUE(cardButton(&card, u"copilot.blindspots.cover"_s));
    cardButton(&card, u"copilot.blindspots.cover"_s)->click();
    cardButton(&card, u"copilot.blindspots.dismiss"_s)->click();
    cardButton(&card, u"copilot.blindspots.ask"_s)->click();
    EXPECT_EQ(std::tuple(asked, dismissed, covered), std::tuple(1, 1, 1));
    EXPECT_EQ(cardButton(&card, u"copilot.blindspots.cover"_s)->accessibleName(), u"Mark this covered on the call"_s);

    // Once the pane passes the covered record the cover button goes; dismiss and ask remain.
    Suggestion done = card.suggestion();
    // The card's own suggestion comes back with one field changed, so the missing cover button
    // below is down to coveredAt. Buttons are looked up again after setSuggestion instead of
    // reusing earlier pointers.
    done.coveredAt = QDateTime::currentDateTimeUtc();
    card.setSuggestion(done);
    EXPECT_FALSE(cardButton(&card, u"copilot.blindspots.cover"_s));
    EXPECT_TRUE(cardButton(&card, u"copilot.blindspots.dismiss"_s));
    EXPECT_TRUE(cardButton(&card, u"copilot.blindspots.ask"_s));

    SuggestionCard withoutCover(
        Suggestion {}, [] {}, [] {});
    EXPECT_FALSE(cardButton(&withoutCover, u"copilot.blindspots.cover"_s));
}

TEST(SuggestionCard, copyingPutsTheTestSentenceOnTheClipboardExactlyAsStored)
{
    SuggestionCard card(
        testableHunch(), [] {}, [] {});
    StyledButton *copy = cardButton(&card, u"copilot.blindspots.copyTest"_s);
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->text(), u"Copy the test"_s);
    copy->click();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), u" Are you looking elsewhere? "_s);
    EXPECT_TRUE(card.copied());
    EXPECT_EQ(copy->text(), u"Copied"_s);
    // Replacing the clipboard text makes the second click prove itself; without this the sentence
    // from the first click would still be there and pass.
    QGuiApplication::clipboard()->setText(u"other"_s);
    copy->click();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), u" Are you looking elsewhere? "_s);

    Suggestion untestable = testableHunch();
    // A claim of two spaces counts as no claim: cheapTest is still filled in, yet no copy button
    // is offered.
    untestable.claim = u"  "_s;
    SuggestionCard plain(
        untestable, [] {}, [] {});
    EXPECT_FALSE(cardButton(&plain, u"copilot.blindspots.copyTest"_s));
}

TEST(NoteCards, dismissCallsBackAndTheCardsNameTheirWatch)
{
    int dismissed = 0;
    RhetoricNoteCard rhetoric(u"Three minutes on features."_s, [&] { ++dismissed; });
    FacilitationNoteCard facilitation(u"Ask Priya."_s, [&] { ++dismissed; });
    EXPECT_EQ(rhetoric.accessibleName(), u"Rhetoric watch: Three minutes on features."_s);
    EXPECT_EQ(facilitation.accessibleName(), u"Facilitation: Ask Priya."_s);
    cardButton(&rhetoric, u"copilot.blindspots.dismissNote"_s)->click();
    cardButton(&facilitation, u"copilot.blindspots.dismissNote"_s)->click();
    EXPECT_EQ(dismissed, 2);
    EXPECT_EQ(cardButton(&rhetoric, u"copilot.blindspots.dismissNote"_s)->accessibleName(), u"Dismiss this note"_s);
}

TEST(BlindSpotStatusLabel, escapesTheSentenceAndOpensOnlyTheAppsSignIn)
{
    BlindSpotStatusLabel label(Typo::caption, Theme::inkTertiary);
    int signIns = 0;
    QObject::connect(&label, &BlindSpotStatusLabel::signInRequested, [&] { ++signIns; });
    label.setSentence(u"<img src=x> Sign in to use the live briefing."_s);
    EXPECT_TRUE(label.text().startsWith(u"&lt;img src=x&gt; <a "_s)) << label.text().toStdString();
    EXPECT_EQ(label.accessibleName(), u"<img src=x> Sign in to use the live briefing."_s);

    // Three targets, one signal: the target must match as a whole, so a longer one that merely
    // begins the same way does not count.
    label.activate(u"brindove://sign-in"_s);
    label.activate(u"https://example.com"_s);
    label.activate(u"brindove://sign-in/../settings"_s);
    EXPECT_EQ(signIns, 1);

    // The pane's line follows the tone; a hidden tone hides the label.
    label.showStatus(BlindSpotPanelPresentation { .statusText = u"Offline."_s, .tone = BlindSpotStatusTone::warning });
    EXPECT_EQ(label.color(), Theme::amber);
    EXPECT_FALSE(label.isHidden());
    // The text is the same as before, so the tone alone decides.
    label.showStatus(BlindSpotPanelPresentation { .statusText = u"Offline."_s, .tone = BlindSpotStatusTone::hidden });
    EXPECT_TRUE(label.isHidden());
}

} // namespace VELMORA_UNITY_ID
