#include "Export/MeetingContentExport.h"

#include "Platform/Text/UnicodeText.h"

#include <QTimeZone>

#include <unicode/udat.h>

#include <memory>

using namespace Qt::StringLiterals;

namespace velmora::MeetingContentExport {

namespace {

QString heading(const QString &title, const QString &suffix)
{
    const QString trimmed = text::trimmed(title);
    return trimmed.isEmpty() ? suffix : trimmed + u" — "_s + suffix;
}

struct DateFormatClose
{
    void operator()(UDateFormat *format) const { udat_close(format); }
};

// ICU's medium date and short time, as the user's locale writes them.
QString mediumDateShortTime(const QDateTime &date, const QLocale &locale)
{
    const QString zone = QString::fromUtf8(date.timeZone().id());
    UErrorCode status = U_ZERO_ERROR;
    const std::unique_ptr<UDateFormat, DateFormatClose> format(
        udat_open(UDAT_SHORT, UDAT_MEDIUM, locale.name().toUtf8().constData(),
            reinterpret_cast<const UChar *>(zone.utf16()), int32_t(zone.size()), nullptr, 0, &status));
    if (U_FAILURE(status) || !format)
        return locale.toString(date, QLocale::ShortFormat);
    QString shown(128, Qt::Uninitialized);
    status = U_ZERO_ERROR;
    const int32_t length = udat_format(format.get(), UDate(date.toMSecsSinceEpoch()),
        reinterpret_cast<UChar *>(shown.data()), int32_t(shown.size()), nullptr, &status);
    if (U_FAILURE(status))
        return locale.toString(date, QLocale::ShortFormat);
    shown.truncate(length);
    return shown;
}

} // namespace

QString notesMarkdown(const QString &plainText, const QString &title, const QDateTime &date, const QLocale &locale)
{
    const QString notes = text::trimmed(plainText);
    const QStringList lines { u"# "_s + heading(title, u"Notes"_s), u"_"_s + mediumDateShortTime(date, locale) + u"_"_s,
        QString(), notes.isEmpty() ? u"_No notes for this meeting._"_s : notes };
    return lines.join(u'\n') + u'\n';
}

QString suggestedFilename(const QString &title, const QString &suffix)
{
    const QString lowered = text::lowercased(heading(title, suffix)).replace(u"—"_s, u"-"_s);
    QString stem;
    for (const QChar c : lowered) {
        const bool kept = (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u'-';
        const QChar next = kept ? c : QChar(u'-');
        if (next == u'-' && stem.endsWith(u'-'))
            continue;
        stem.append(next);
    }
    while (stem.startsWith(u'-'))
        stem.remove(0, 1);
    while (stem.endsWith(u'-'))
        stem.chop(1);
    return stem.isEmpty() ? text::lowercased(suffix) : stem;
}

} // namespace velmora::MeetingContentExport
