#include "Presentation/FollowUpMail.h"

#include "Export/FollowUpDraft.h"

#include <QUrl>

using namespace Qt::StringLiterals;

namespace velmora::FollowUpMail {

QUrl mailtoURL(const FollowUpDraft::Draft &draft)
{
    // Only the unreserved characters stay as they are: mail programs differ in which reserved
    // ones they take literally inside a field ("+" as a space, "#" as the end), and %XX reads
    // the same in all of them.
    const QByteArray encoded
        = "mailto:?subject=" + QUrl::toPercentEncoding(draft.subject) + "&body=" + QUrl::toPercentEncoding(draft.body);
    QUrl url = QUrl::fromEncoded(encoded, QUrl::StrictMode);
    return url.isValid() ? url : QUrl(u"mailto:"_s);
}

QString clipboardText(const FollowUpDraft::Draft &draft)
{
    return draft.subject + u"\n\n"_s + draft.body;
}

} // namespace velmora::FollowUpMail
