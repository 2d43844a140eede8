#pragma once

#include <QString>

class QUrl;

namespace velmora::FollowUpDraft {
struct Draft;
}

// How a follow-up draft leaves the app: as a new message in the user's mail program, or as text
// on the clipboard.
namespace velmora::FollowUpMail {

// "mailto:" with no recipient and the query fields "subject" then "body", each value
// percent-encoded (spaces, line breaks, "&", "=", "?" and every non-ASCII byte included), so that
// no text of the draft can end a field or add one.
QUrl mailtoURL(const FollowUpDraft::Draft &draft);

// The subject, an empty line, then the body.
QString clipboardText(const FollowUpDraft::Draft &draft);

} // namespace velmora::FollowUpMail
