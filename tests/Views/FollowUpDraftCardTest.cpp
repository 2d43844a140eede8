/*
 * Checks the card that shows a follow-up draft and offers to copy it or open it as a mail. The
 * first test uses the card's default actions and the real clipboard; the others pass in callbacks
 * that record the copied text and the opened URL. Together they pin down when the Copied label
 * appears and resets, and that a body cut short on screen is still handed over whole.
 */
#include "Views/FollowUpDraftCard.h"
#include "DesignSystem/StyledButton.h"
#include "Presentation/FollowUpMail.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QTest>
#include <QUrl>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;

namespace {

// The ampersand and the dashes are deliberate: an unescaped ampersand would end a field of a
// mailto URL early.
const FollowUpDraft::Draft pilot { .subject = u"Follow-up: Q3 pilot & pricing"_s,
    .body
    = u"Hi,\n\nThanks for the call — Q3 pilot & pricing.\n\nWhat we agreed:\n- Send the quote — Dana — by Friday"_s };

// Reports a missing button without stopping the test, and returns null in that case.
StyledButton *button(const QWidget &card, const QString &identifier)
{
    auto *found = card.findChild<StyledButton *>(identifier);
    EXPECT_TRUE(found) << identifier.toStdString();
    return found;
}

// The real clipboard of the test's platform: Copy replaces it with subject, empty line, body.
TEST(FollowUpDraftCard, copyFillsTheClipboardAndStaysCopiedUntilTheDraftChanges)
{
    QGuiApplication::clipboard()->setText(u"something older"_s);
    FollowUpDraftCard card(pilot);
    card.show();
    auto *copy = button(card, u"followup.draft.copy"_s);
    EXPECT_EQ(copy->text(), u"Copy"_s);

    QTest::mouseClick(copy, Qt::LeftButton);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), pilot.subject + u"\n\n"_s + pilot.body);
    EXPECT_EQ(copy->text(), u"Copied"_s);
    EXPECT_EQ(copy->accessibleName(), u"Copied"_s);

    // Something else takes over the clipboard while the label still says Copied; the next click
    // has to copy again and not trust its label.
    QGuiApplication::clipboard()->setText(u"overwritten meanwhile"_s);
    QTest::mouseClick(copy, Qt::LeftButton);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), pilot.subject + u"\n\n"_s + pilot.body);
    EXPECT_EQ(copy->text(), u"Copied"_s) << "a second copy keeps the label";

    // Drafts are compared by content: an equal draft leaves the label alone, while the changed
    // subject below resets it.
    card.setDraft(pilot);
    EXPECT_EQ(copy->text(), u"Copied"_s) << "the same draft again is no change";
    FollowUpDraft::Draft changed = pilot;
    changed.subject += u" (2)"_s;
    card.setDraft(changed);
    EXPECT_EQ(copy->text(), u"Copy"_s);
    EXPECT_FALSE(card.copied());
}

TEST(FollowUpDraftCard, openInMailOpensTheDraftsMailtoAndChangesNothing)
{
    // Declared before the card, because its callbacks hold references to these lists.
    QList<QUrl> opened;
    QStringList copied;
    FollowUpDraftCard card(pilot,
        { .copyText = [&](const QString &text) { copied << text; },
            .openUrl = [&](const QUrl &url) { opened << url; } });
    card.show();
    auto *mail = button(card, u"followup.draft.mail"_s);
    EXPECT_EQ(mail->text(), u"Open in Mail"_s);
    QTest::mouseClick(mail, Qt::LeftButton);
    ASSERT_EQ(opened.size(), 1);
    // Checks that the card hands over the URL that FollowUpMail builds; the form of that URL is
    // not tested here.
    EXPECT_EQ(opened[0], FollowUpMail::mailtoURL(pilot));
    EXPECT_TRUE(copied.isEmpty());
    EXPECT_FALSE(card.copied());
    EXPECT_EQ(button(card, u"followup.draft.copy"_s)->text(), u"Copy"_s);
}

// The card shows six lines of a ten-line body and leaves the rest to Copy and the mail.
TEST(FollowUpDraftCard, aLongBodyShowsSixLinesWhileTheActionsCarryAll)
{
    QStringList lines;
    for (int index = 1; index <= 10; ++index)
        lines << u"- Item %1 — owner TBD — by date TBD"_s.arg(index);
    const FollowUpDraft::Draft longDraft { .subject = u"Follow-up: our call"_s, .body = lines.join(u'\n') };
    QStringList copied;
    QList<QUrl> opened;
    QWidget host;
    auto *column = new QVBoxLayout(&host);
    auto *card = new FollowUpDraftCard(longDraft,
        { .copyText = [&](const QString &text) { copied << text; },
            .openUrl = [&](const QUrl &url) { opened << url; } },
        &host);
    column->addWidget(card);
    // The stretch takes the spare height of the 600 pixel host, so that the body's height reflects
    // its own limit.
    column->addStretch(1);
    host.resize(640, 600);
    host.show();
    // The layout has to run before any height is read.
    QCoreApplication::processEvents();

    auto *body = card->findChild<QLabel *>(u"followup.draft.body"_s);
    ASSERT_TRUE(body);
    const int line = body->fontMetrics().lineSpacing();
    // Six lines, with two pixels of slack. At a line spacing of 20 the height must lie from 118 up
    // to, but not including, 138.
    EXPECT_GE(body->height(), 6 * line - 2);
    EXPECT_LT(body->height(), 7 * line - 2) << "the seventh line is cut off";
    // The label keeps the full text; the cut comes from its height alone.
    EXPECT_EQ(body->text(), longDraft.body);
    EXPECT_TRUE(body->textInteractionFlags() & Qt::TextSelectableByMouse);

    QTest::mouseClick(card->findChild<StyledButton *>(u"followup.draft.copy"_s), Qt::LeftButton);
    QTest::mouseClick(card->findChild<StyledButton *>(u"followup.draft.mail"_s), Qt::LeftButton);
    ASSERT_EQ(copied.size(), 1);
    EXPECT_TRUE(copied[0].endsWith(lines.last()));
    ASSERT_EQ(opened.size(), 1);
    // The URL ends with the encoded tenth line, so the body is its last part and arrives complete.
    EXPECT_TRUE(opened[0].toEncoded().endsWith(QUrl::toPercentEncoding(lines.last())));

    // A short body takes only the height it needs.
    card->setDraft({ .subject = u"Follow-up: our call"_s, .body = u"Hi,"_s });
    // Lets the layout shrink the label before it is measured again.
    QCoreApplication::processEvents();
    EXPECT_LT(body->height(), 2 * line);
}

} // namespace

} // namespace VELMORA_UNITY_ID
