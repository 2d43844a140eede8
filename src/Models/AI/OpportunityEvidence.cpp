#include "OpportunityEvidence.h"

#include <QUrl>

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

// White space and control characters never belong in a link; a tolerant parser would quietly
// encode or drop them and so change what the link points at.
bool hasSpaceOrControl(const QString &text)
{
    for (const QChar c : text) {
        if (c.isSpace() || c.category() == QChar::Other_Control || c.category() == QChar::Other_Format)
            return true;
    }
    return false;
}

} // namespace

std::optional<QString> OpportunityEvidence::safeURL(const std::optional<QString> &link)
{
    if (!link || hasSpaceOrControl(*link))
        return std::nullopt;
    // The scheme must be written exactly "https": QUrl lower-cases it, so check the text itself.
    if (!link->startsWith(u"https:"_s, Qt::CaseSensitive))
        return std::nullopt;

    const QUrl url(*link, QUrl::StrictMode);
    if (!url.isValid() || url.isRelative() || url.scheme() != u"https"_s)
        return std::nullopt;
    if (url.host().isEmpty())
        return std::nullopt;
    // Any user info at all, even an empty one ("https://@host"), is refused.
    if (!url.userName().isEmpty() || !url.password().isEmpty() || url.authority(QUrl::FullyEncoded).contains(u'@'))
        return std::nullopt;
    if (url.hasQuery())
        return std::nullopt;
    if (url.hasFragment()) {
        // Checked in both forms so that "%3D" cannot smuggle an "=" past the rule.
        for (const QString &fragment : { url.fragment(QUrl::FullyEncoded), url.fragment(QUrl::FullyDecoded) }) {
            if (fragment.contains(u'?') || fragment.contains(u'=') || fragment.contains(u'&'))
                return std::nullopt;
        }
    }
    return url.toString(QUrl::FullyEncoded);
}

} // namespace velmora
