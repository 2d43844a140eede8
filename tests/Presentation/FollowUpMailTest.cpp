/*
 * Checks the two ways a follow-up draft leaves the app: as clipboard text and as a mailto URL. The
 * URL is tested in both directions, by looking at its encoded form and by decoding it back to the
 * draft, so text that survives only by luck of the decoder is still caught.
 */
#include "Presentation/FollowUpMail.h"
#include "Export/FollowUpDraft.h"

#include <QUrl>
#include <QUrlQuery>

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;

namespace {

TEST(FollowUpMail, clipboardTextIsSubjectEmptyLineBody)
{
    EXPECT_EQ(FollowUpMail::clipboardText({ .subject = u"Follow-up: Pilot"_s, .body = u"Hi,\n\nThanks."_s }),
        u"Follow-up: Pilot\n\nHi,\n\nThanks."_s);
}

// Whatever the draft holds, the mail program gets exactly two fields, subject then body, that
// decode to the draft's texts, and no recipient.
TEST(FollowUpMail, mailtoCarriesSubjectAndBodyUnchangedWithoutRecipient)
{
    // These texts hold the characters with a meaning in a URL, a body that looks like further
    // fields, line breaks, non-ASCII letters and an emoji, outer spaces, and nothing at all.
    const QList<FollowUpDraft::Draft> drafts {
        { .subject = u"Follow-up: Q3 pilot"_s, .body = u"Hi,\n\nWhat we agreed:\n- Quote — Dana — by Friday"_s },
        { .subject = u"Q&A = done? #1 + more%20"_s, .body = u"a&body=injected&cc=x@example.com\r\n; /?:@"_s },
        { .subject = u"Überprüfung 🎯"_s, .body = u"  leading and trailing  \n\n"_s },
        { .subject = QString(), .body = QString() },
    };
    for (const FollowUpDraft::Draft &draft : drafts) {
        const QUrl url = FollowUpMail::mailtoURL(draft);
        SCOPED_TRACE(url.toEncoded().toStdString());
        ASSERT_TRUE(url.isValid());
        EXPECT_EQ(url.scheme(), u"mailto"_s);
        EXPECT_TRUE(url.path().isEmpty()) << "no recipient";
        const QByteArray query = url.query(QUrl::FullyEncoded).toLatin1();
        // A raw "#" would end the query, and some mail programs read a raw "+" as a space, so both
        // must be escaped.
        EXPECT_FALSE(query.contains(' ') || query.contains('\n') || query.contains('#') || query.contains('+'));
        const auto items = QUrlQuery(url).queryItems(QUrl::FullyDecoded);
        // Exactly two, also for the empty draft. "&body=injected&cc=" inside a body would raise
        // this number if "&" were not escaped.
        ASSERT_EQ(items.size(), 2);
        EXPECT_EQ(items[0].first, u"subject"_s);
        EXPECT_EQ(items[0].second, draft.subject);
        EXPECT_EQ(items[1].first, u"body"_s);
        EXPECT_EQ(items[1].second, draft.body);
    }
}

TEST(FollowUpMail, mailtoEncodesSpacesAndLineBreaksAsPercentEscapes)
{
    const QUrl url = FollowUpMail::mailtoURL({ .subject = u"A b"_s, .body = u"one\ntwo & three"_s });
    EXPECT_EQ(url.toEncoded(), "mailto:?subject=A%20b&body=one%0Atwo%20%26%20three");
}

} // namespace

} // namespace VELMORA_UNITY_ID
