/*
 * Drives a card of clarifying questions with real clicks and keys, and checks which of its two
 * callbacks fires and with what answers. The fixture builds one single-choice and one
 * multiple-choice question, shows the card and records its callbacks: resolved collects each list
 * of answers, skips counts the requests to go on without them. Helpers find widgets by accessible
 * name or text, so the tests read the card as a user would see it. Expected ids come from pending,
 * the same data the card was built from.
 */
#include "Views/ClarificationCard.h"
#include "DesignSystem/ButtonStyles.h"
#include "DesignSystem/StyledButton.h"
#include "Views/ThemedWidgets.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;

namespace {

// Ids are freshly created on each call, so a test has to compare an answer with the ids kept in
// pending rather than with fixed values.
ClarifyingQuestion asked(const QString &text, bool multiSelect, const QStringList &labels)
{
    ClarifyingQuestion question {
        .id = QUuid::createUuid(), .question = text, .header = u"Scope"_s, .options = {}, .multiSelect = multiSelect
    };
    for (const QString &label : labels)
        question.options << ClarifyingQuestion::Option { .id = QUuid::createUuid(), .label = label, .detail = {} };
    return question;
}

// A shown, active card over a single-choice and a multiple-choice question, its callbacks counted.
class ClarificationCardTest : public testing::Test
{
protected:
    ClarificationCardTest()
        : pending { .id = QUuid::createUuid(),
            .prompt = u"Draft the rollout plan"_s,
            .images = {},
            .questions = { asked(u"Which region first?"_s, false, { u"EMEA"_s, u"Americas"_s }),
                asked(u"Which teams are in?"_s, true, { u"Sales"_s, u"Support"_s, u"Finance"_s }) } }
        , card(
              pending, [this](const QList<ClarificationAnswer> &answers) { resolved << answers; }, [this] { ++skips; })
    {
        card.resize(480, 760);
        card.show();
        QApplication::setActiveWindow(&card);
        // Focus and key shortcuts depend on an active window, so the tests must not start typing
        // before this wait ends.
        EXPECT_TRUE(QTest::qWaitForWindowActive(&card));
    }

    QAbstractButton *option(const QString &label) const
    {
        // An option row and an action button are both QAbstractButtons, so StyledButton is ruled
        // out to keep an action from being taken for an option.
        for (auto *button : card.findChildren<QAbstractButton *>())
            if (button->accessibleName() == label && !qobject_cast<StyledButton *>(button))
                return button;
        ADD_FAILURE() << "no option " << label.toStdString();
        return nullptr;
    }
    // The symbol name stands for the drawn state: circle or square when unpicked, a filled variant
    // when picked.
    QString indicator(const QString &label) const { return option(label)->findChild<SymbolView *>()->symbol(); }
    // The search does not filter by visibility, so a hidden "Continue" is still found and its
    // isVisible() can be asked.
    StyledButton *action(const QString &text) const
    {
        for (auto *button : card.findChildren<StyledButton *>())
            if (button->text() == text)
                return button;
        ADD_FAILURE() << "no action " << text.toStdString();
        return nullptr;
    }
    // Relies on one text field per question, found in question order: field(1) belongs to
    // pending.questions[1].
    QLineEdit *field(int question) const { return card.findChildren<QLineEdit *>().at(question); }
    // Only "Answer anyway", as the primary action; or the quiet one beside a primary "Continue".
    bool offersOnlySkip() const
    {
        return !action(u"Continue"_s)->isVisible()
            && std::holds_alternative<PrimaryButtonStyle>(action(u"Answer anyway"_s)->buttonStyle());
    }
    bool offersContinue() const
    {
        return action(u"Continue"_s)->isVisible()
            && std::holds_alternative<QuietButtonStyle>(action(u"Answer anyway"_s)->buttonStyle());
    }
    void click(const QString &label) const { QTest::mouseClick(option(label), Qt::LeftButton); }
    // Sent to the window rather than to a field, so it takes the route of a real key press through
    // focus and shortcuts. Qt maps ControlModifier to the Command key on macOS.
    void commandReturn() const { QTest::keyClick(card.windowHandle(), Qt::Key_Return, Qt::ControlModifier); }

    // pending, resolved and skips stand before card: the card is built from the first, and its
    // callbacks write to the other two, so they must be constructed earlier and destroyed later.
    PendingClarification pending;
    QList<QList<ClarificationAnswer>> resolved;
    int skips = 0;
    ClarificationCard card;
};

TEST_F(ClarificationCardTest, showsEachQuestionWithItsKindAndTheSkipAlone)
{
    QStringList texts;
    for (auto *label : card.findChildren<QLabel *>())
        texts << label->text();
    EXPECT_TRUE(texts.contains(u"Which region first?"_s));
    EXPECT_TRUE(texts.contains(u"Which teams are in?"_s));
    EXPECT_EQ(texts.count(u"pick any"_s), 1) << "only the multiple-choice question says so";
    EXPECT_EQ(indicator(u"EMEA"_s), u"circle"_s);
    EXPECT_EQ(indicator(u"Sales"_s), u"square"_s);
    EXPECT_EQ(field(0)->placeholderText(), u"Something else…"_s);
    EXPECT_TRUE(offersOnlySkip());
    EXPECT_EQ(
        action(u"Answer anyway"_s)->toolTip(), u"Skip the questions and answer the original request as written."_s);
}

TEST_F(ClarificationCardTest, singleChoiceMovesAndClearsItsPickAndTheActionsFollow)
{
    click(u"EMEA"_s);
    EXPECT_EQ(indicator(u"EMEA"_s), u"largecircle.fill.circle"_s);
    EXPECT_TRUE(option(u"EMEA"_s)->isChecked()) << "a picked row reads as selected";
    EXPECT_TRUE(offersContinue());

    click(u"Americas"_s);
    EXPECT_EQ(indicator(u"EMEA"_s), u"circle"_s);
    EXPECT_EQ(indicator(u"Americas"_s), u"largecircle.fill.circle"_s);

    // A second click on the picked row clears it, which leaves nothing answered and brings the
    // card back to its starting actions.
    click(u"Americas"_s);
    EXPECT_EQ(indicator(u"Americas"_s), u"circle"_s);
    EXPECT_FALSE(option(u"Americas"_s)->isChecked());
    EXPECT_TRUE(offersOnlySkip());
}

TEST_F(ClarificationCardTest, multipleChoiceTogglesOptionsIndependently)
{
    click(u"Sales"_s);
    click(u"Finance"_s);
    EXPECT_EQ(indicator(u"Sales"_s), u"checkmark.square.fill"_s);
    EXPECT_EQ(indicator(u"Support"_s), u"square"_s);
    EXPECT_EQ(indicator(u"Finance"_s), u"checkmark.square.fill"_s);
    // Unpicking Sales must leave Finance alone; in the single-choice question, a click on one row
    // changed the other.
    click(u"Sales"_s);
    EXPECT_EQ(indicator(u"Sales"_s), u"square"_s);
    EXPECT_EQ(indicator(u"Finance"_s), u"checkmark.square.fill"_s);

    QTest::mouseClick(action(u"Continue"_s), Qt::LeftButton);
    ASSERT_EQ(resolved.size(), 1);
    // The untouched region question is left out of the list instead of being sent as an empty
    // answer.
    ASSERT_EQ(resolved[0].size(), 1);
    EXPECT_EQ(resolved[0][0].questionID, pending.questions[1].id);
    EXPECT_EQ(resolved[0][0].selected, QSet<QUuid> { pending.questions[1].options[2].id });
    EXPECT_EQ(skips, 0);
}

TEST_F(ClarificationCardTest, freeTextNeedsAVisibleCharacterAndReturnSendsItUntrimmed)
{
    // Blank text is judged without its spaces, yet they stay in the field: the three typed here
    // lead the text that is sent below.
    QTest::keyClicks(field(1), u"   "_s);
    EXPECT_TRUE(offersOnlySkip()) << "spaces alone answer nothing";
    QTest::keyClicks(field(1), u"Legal  "_s);
    EXPECT_TRUE(offersContinue());

    QTest::keyClick(field(1), Qt::Key_Return);
    ASSERT_EQ(resolved.size(), 1);
    ASSERT_EQ(resolved[0].size(), 1);
    EXPECT_EQ(resolved[0][0].questionID, pending.questions[1].id);
    EXPECT_EQ(resolved[0][0].other, u"   Legal  "_s);
    EXPECT_TRUE(resolved[0][0].selected.isEmpty());
}

TEST_F(ClarificationCardTest, returnInABlankFieldResolvesWithNoAnswers)
{
    // Return in a field goes to the resolving callback even when nothing is answered, so an empty
    // list arrives and skips stays 0.
    QTest::keyClick(field(0), Qt::Key_Return);
    ASSERT_EQ(resolved.size(), 1);
    EXPECT_TRUE(resolved[0].isEmpty());
    EXPECT_EQ(skips, 0);
}

TEST_F(ClarificationCardTest, aPickAndFreeTextOfOneSingleChoiceQuestionGoTogether)
{
    click(u"Americas"_s);
    QTest::keyClicks(field(0), u"LATAM only"_s);
    QTest::mouseClick(action(u"Continue"_s), Qt::LeftButton);
    ASSERT_EQ(resolved.size(), 1);
    ASSERT_EQ(resolved[0].size(), 1);
    // Both parts share one answer: the clicked Americas is options[1], and the typed text neither
    // replaces nor clears it.
    EXPECT_EQ(resolved[0][0],
        (ClarificationAnswer { .questionID = pending.questions[0].id,
            .selected = { pending.questions[0].options[1].id },
            .other = u"LATAM only"_s }));
}

TEST_F(ClarificationCardTest, answerAnywaySkipsWhateverIsAnswered)
{
    // Clicked once with nothing answered and once with EMEA picked; both count as skips, and the
    // pick is not sent.
    QTest::mouseClick(action(u"Answer anyway"_s), Qt::LeftButton);
    click(u"EMEA"_s);
    QTest::mouseClick(action(u"Answer anyway"_s), Qt::LeftButton);
    EXPECT_EQ(skips, 2);
    EXPECT_TRUE(resolved.isEmpty());
}

TEST_F(ClarificationCardTest, commandReturnSkipsUntilSomethingIsAnsweredThenContinues)
{
    // The focus sits in a field on purpose: had the field taken the key as its own Return,
    // resolved would have gained an empty list.
    field(0)->setFocus();
    commandReturn();
    EXPECT_TRUE(QTest::qWaitFor([&] { return skips == 1; }));
    EXPECT_TRUE(resolved.isEmpty()) << "Ctrl+Return in a field is not the field's Return";

    click(u"Support"_s);
    field(0)->setFocus();
    commandReturn();
    // Waits because the key travels through the window's event handling, so the callback need not
    // have run when commandReturn() comes back.
    EXPECT_TRUE(QTest::qWaitFor([&] { return resolved.size() == 1; }));
    EXPECT_EQ(skips, 1);
    ASSERT_EQ(resolved[0].size(), 1);
    EXPECT_EQ(resolved[0][0].questionID, pending.questions[1].id);
}

TEST_F(ClarificationCardTest, showingTheCardAgainKeepsTheAnswers)
{
    click(u"EMEA"_s);
    QTest::keyClicks(field(1), u"Ops"_s);
    card.hide();
    card.show();
    EXPECT_EQ(indicator(u"EMEA"_s), u"largecircle.fill.circle"_s);
    EXPECT_TRUE(offersContinue());
    QTest::mouseClick(action(u"Continue"_s), Qt::LeftButton);
    ASSERT_EQ(resolved.size(), 1);
    ASSERT_EQ(resolved[0].size(), 2);
    // Answers follow question order, so the pick of the first question is at 0 and the typed text
    // of the second at 1.
    EXPECT_EQ(resolved[0][1].other, u"Ops"_s);
}

} // namespace

} // namespace VELMORA_UNITY_ID
