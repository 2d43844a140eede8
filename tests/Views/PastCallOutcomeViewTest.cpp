/*
 * Builds the past-call outcome view from hand-made sessions and reads back the child widgets it
 * created, their text and their visibility. One test follows a filled session from section labels
 * through title and details to the asked rows, which it opens and closes by mouse. The others
 * cover an empty session and the conversion from inline Markdown to rich text, called directly
 * without a view.
 */
#include "Views/PastCallOutcome.h"

#include "DesignSystem/Surfaces.h"
#include "Models/Persistence/SavedSession.h"
#include "Views/InlineMarkdownLabel.h"

#include <QTest>

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;

namespace {

TEST(PastCallOutcomeViewTest, drawsOneBlockPerSectionWithPlainTitlesMarkdownDetailsAndClosedAskedRows)
{
    SavedSession session;
    // The title and the details both carry HTML tags, because the view treats them differently:
    // the title shows the tags as typed, the details escape them and render only the Markdown.
    session.decisions = QList<SavedDecision> {
        { u"d1"_s, u"Ship <b>v2</b>"_s, u"Because **users** asked <i>twice</i>"_s, u"agreed"_s, {}, {}, true },
    };
    AIExchange answered;
    answered.id = QUuid::createUuid();
    answered.prompt = u"What did we decide?"_s;
    answered.answer = u"To ship *v2*."_s;
    answered.at = QDateTime::currentDateTime();
    // The copy shares prompt and time with the first exchange, so the fresh id and the answer are
    // what tell the two rows apart.
    AIExchange blank = answered;
    blank.id = QUuid::createUuid();
    blank.answer = u"  "_s;
    session.aiHistory = QList<AIExchange> { answered, blank };

    PastCallOutcomeView view(session);
    view.resize(420, 600);
    // isVisible() is true only when the parents are shown too, so the checks on an open answer
    // below depend on this call.
    view.show();
    QStringList labels;
    for (const SectionLabel *label : view.findChildren<SectionLabel *>())
        labels << label->shownText();
    EXPECT_EQ(labels, (QStringList { u"DECISIONS"_s, u"WHAT YOU ASKED THE AI"_s }));

    // Titles are plain text, selectable; details render their Markdown with any markup escaped.
    QLabel *title = nullptr;
    // The title is found by its unaltered text; a view that changed the tags would leave the
    // pointer null and end the test here.
    for (QLabel *label : view.findChildren<QLabel *>())
        if (label->text() == u"Ship <b>v2</b>"_s)
            title = label;
    ASSERT_TRUE(title);
    EXPECT_EQ(title->textFormat(), Qt::PlainText);
    EXPECT_TRUE(title->textInteractionFlags() & Qt::TextSelectableByMouse);
    const QList<InlineMarkdownLabel *> details = view.findChildren<InlineMarkdownLabel *>();
    ASSERT_FALSE(details.isEmpty());
    EXPECT_TRUE(details.first()->text().contains(u"<b>users</b>"_s));
    EXPECT_TRUE(details.first()->text().contains(u"&lt;i&gt;twice&lt;/i&gt;"_s));

    const QList<PastCallAskedRow *> rows = view.findChildren<PastCallAskedRow *>();
    // The blank exchange still gets a row for its question; what it lacks is an answer widget, not
    // an empty one.
    ASSERT_EQ(rows.size(), 2);
    ASSERT_TRUE(rows[0]->answer());
    EXPECT_FALSE(rows[0]->isOpen());
    EXPECT_FALSE(rows[0]->answer()->isVisible());
    QTest::mouseClick(rows[0]->header(), Qt::LeftButton);
    EXPECT_TRUE(rows[0]->isOpen());
    EXPECT_TRUE(rows[0]->answer()->isVisible());
    QTest::mouseClick(rows[0]->header(), Qt::LeftButton);
    EXPECT_FALSE(rows[0]->answer()->isVisible());
    EXPECT_EQ(rows[1]->answer(), nullptr) << "a blank answer discloses nothing";
}

TEST(PastCallOutcomeViewTest, aCallWithoutAnyOutcomeDrawsNothing)
{
    PastCallOutcomeView view { SavedSession {} };
    EXPECT_TRUE(view.findChildren<QWidget *>().isEmpty());
    EXPECT_TRUE(view.isHidden());
}

TEST(PastCallOutcomeViewTest, inlineMarkdownKeepsSpacesAndLinksOnlyAsLinks)
{
    const QString html = InlineMarkdownLabel::richText(u"a  [site](https://example.com) & \"q\"\nnext"_s);
    EXPECT_TRUE(html.contains(u"<a href=\"https://example.com\">site</a>"_s));
    EXPECT_TRUE(html.contains(u"a  "_s));
    EXPECT_TRUE(html.contains(u"&amp; &quot;q&quot;\nnext"_s));
    // A target with the javascript scheme yields no anchor at all, unlike the https one above.
    EXPECT_FALSE(InlineMarkdownLabel::richText(u"[x](javascript:alert(1))"_s).contains(u"<a "_s));
}

} // namespace

} // namespace VELMORA_UNITY_ID
