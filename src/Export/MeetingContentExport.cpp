/*
 * Turns a live summary or meeting notes into Markdown, derives a file name and saves the result
 * where the user chooses. Both Markdown builders start with the same title and date lines and end
 * with a newline. downloadMarkdown() ties the saving together: it asks for a path, then writes
 * through ExportFile and reports a failure by callback.
 */
#include "Export/MeetingContentExport.h"

#include "Export/ExportFile.h"
#include "Platform/Text/UnicodeText.h"

#include <QTimeZone>

#include <unicode/udat.h>

#include <memory>

using namespace Qt::StringLiterals;

namespace velmora::MeetingContentExport {

namespace {

// "Sync" with the suffix "Notes" gives "Sync — Notes"; a blank title leaves the suffix alone.
QString heading(const QString &title, const QString &suffix)
{
    const QString trimmed = text::trimmed(title);
    return trimmed.isEmpty() ? suffix : trimmed + u" — "_s + suffix;
}

// Lets unique_ptr close the ICU handle on every return path below.
struct DateFormatClose
{
    void operator()(UDateFormat *format) const { udat_close(format); }
};

// ICU's medium date and short time, as the user's locale writes them.
QString mediumDateShortTime(const QDateTime &date, const QLocale &locale)
{
    const QString zone = QString::fromUtf8(date.timeZone().id());
    UErrorCode status = U_ZERO_ERROR;
    // ICU takes the time style before the date style. `zone` is a named variable because its
    // UTF-16 buffer must stay alive during this call.
    const std::unique_ptr<UDateFormat, DateFormatClose> format(
        udat_open(UDAT_SHORT, UDAT_MEDIUM, locale.name().toUtf8().constData(),
            reinterpret_cast<const UChar *>(zone.utf16()), int32_t(zone.size()), nullptr, 0, &status));
    if (U_FAILURE(status) || !format)
        return locale.toString(date, QLocale::ShortFormat);
    // Room for 128 UTF-16 units. A longer result makes ICU report an overflow, which counts as a
    // failure and leads to Qt's short format.
    QString shown(128, Qt::Uninitialized);
    // Clears any warning left by opening the format, such as one about a fallback locale.
    status = U_ZERO_ERROR;
    const int32_t length = udat_format(format.get(), UDate(date.toMSecsSinceEpoch()),
        reinterpret_cast<UChar *>(shown.data()), int32_t(shown.size()), nullptr, &status);
    if (U_FAILURE(status))
        return locale.toString(date, QLocale::ShortFormat);
    // Cuts off the uninitialized tail that ICU did not fill.
    shown.truncate(length);
    return shown;
}

QString dateLine(const QDateTime &date, const QLocale &locale)
{
    return u"_"_s + mediumDateShortTime(date, locale) + u"_"_s;
}

struct Entry
{
    QString text;
    QString quote;
    QString rationale;
};

// Appends to `lines` a blank line, the heading and one bullet per entry, with the quote as an
// indented blockquote under its bullet. No entries means no heading either, so callers need not
// check.
void section(QStringList &lines, const QString &title, const QList<Entry> &entries)
{
    if (entries.isEmpty())
        return;
    lines << QString() << u"## "_s + title;
    for (const Entry &entry : entries) {
        lines << u"- "_s + entry.text + (entry.rationale.isEmpty() ? QString() : u" — "_s + entry.rationale);
        if (!entry.quote.isEmpty())
            lines << u"  > "_s + entry.quote;
    }
}

QList<Entry> itemEntries(const QList<LiveSummaryItem> &items)
{
    QList<Entry> entries;
    for (const LiveSummaryItem &item : items)
        entries.append({ item.text, item.quote, QString() });
    return entries;
}

} // namespace

QString liveSummaryMarkdown(const std::optional<LiveSummaryBriefing> &latest, const QList<LiveSummaryChapter> &recap,
    const QString &title, const QDateTime &date, const QLocale &locale)
{
    QStringList lines { u"# "_s + heading(title, u"Live Summary"_s), dateLine(date, locale) };
    if (latest) {
        if (latest->headline && !latest->headline->isEmpty())
            lines << QString() << u"_"_s + *latest->headline + u"_"_s;
        section(lines, u"What changed"_s, itemEntries(latest->whatChanged));
        section(lines, u"Why it matters"_s, itemEntries(latest->whyItMatters));
        // The inner braces make a list of one entry, so a single action takes the same route as
        // the lists above.
        if (const std::optional<LiveSummaryAction> &action = latest->nextAction)
            section(lines, u"Next action"_s, { { action->text, action->quote, action->rationale } });
        if (const std::optional<LiveSummaryCoaching> &coaching = latest->coaching)
            section(lines, u"Coaching"_s, { { coaching->text, coaching->quote, coaching->rationale } });
    }
    if (!recap.isEmpty()) {
        lines << QString() << u"## So far"_s;
        for (const LiveSummaryChapter &chapter : recap) {
            lines << u"- **"_s + chapter.title + u"** — "_s + chapter.gist;
            if (!chapter.quote.isEmpty())
                lines << u"  > "_s + chapter.quote;
        }
    }
    // Shown only when both sources are absent; a briefing whose fields are all empty still
    // suppresses it.
    if (!latest && recap.isEmpty())
        lines << QString() << u"_No briefing yet — the summary fills in once there is enough new speech._"_s;
    return lines.join(u'\n') + u'\n';
}

QString notesMarkdown(const QString &plainText, const QString &title, const QDateTime &date, const QLocale &locale)
{
    const QString notes = text::trimmed(plainText);
    const QStringList lines { u"# "_s + heading(title, u"Notes"_s), dateLine(date, locale), QString(),
        notes.isEmpty() ? u"_No notes for this meeting._"_s : notes };
    return lines.join(u'\n') + u'\n';
}

QString suggestedFilename(const QString &title, const QString &suffix)
{
    // "Q3 Plan" with "Notes" becomes "q3 plan - notes" here, and the loop below shrinks the space,
    // hyphen and space to one hyphen: "q3-plan-notes".
    const QString lowered = text::lowercased(heading(title, suffix)).replace(u"—"_s, u"-"_s);
    QString stem;
    for (const QChar c : lowered) {
        // Only ASCII letters and digits survive, so an accented letter or a slash turns into a
        // hyphen.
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
    // Reached with an empty stem only when the suffix, too, has no letter or digit to keep.
    return stem.isEmpty() ? text::lowercased(suffix) : stem;
}

QString markdownFileName(const QString &suggestedName)
{
    return suggestedName.endsWith(u".md"_s) ? suggestedName : suggestedName + u".md"_s;
}

std::optional<QString> writeMarkdown(const QString &markdown, const QString &path)
{
    return ExportFile::writeAtomically(path, markdown.toUtf8());
}

void downloadMarkdown(const QString &markdown, const QString &suggestedName, const SaveLocation &ask,
    std::function<void(const QString &reason)> failed)
{
    // The callback owns its copies of the text and of `failed`, so `ask` may call it after this
    // function has returned.
    ask(markdownFileName(suggestedName), [markdown, failed = std::move(failed)](const std::optional<QString> &path) {
        // No path, or an empty one, ends quietly: nothing is written and `failed` is not called.
        if (!path || path->isEmpty())
            return;
        // `failed` may be an empty function, in which case the reason is dropped.
        if (const std::optional<QString> reason = writeMarkdown(markdown, *path); reason && failed)
            failed(*reason);
    });
}

} // namespace velmora::MeetingContentExport
