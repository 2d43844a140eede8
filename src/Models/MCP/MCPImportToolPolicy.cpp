/*
 * Judges from a tool's name, description and hints whether it appears only to read, and keeps just
 * those tools. Text is cut into lower-case words that are compared with fixed word lists. One
 * failed check is final, and the name must also show a sign of reading, so a name made of unknown
 * words is refused.
 */
#include "MCPImportToolPolicy.h"

#include "Platform/Text/Words.h"

#include <QRegularExpression>
#include <QSet>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace velmora::MCPImportToolPolicy {

namespace {

// Neighbouring literals in the lists need a blank where they meet; without it two words fuse into
// one and neither is matched any more.
QSet<QString> wordSet(const QString &words)
{
    const QStringList list = words.split(u' ', Qt::SkipEmptyParts);
    return QSet<QString>(list.cbegin(), list.cend());
}

struct Words
{
    QSet<QString> destructive;
    QSet<QString> reading;
    // Words that can be a noun or a verb; isSafeForImport() tells the two apart by their position
    // in the name.
    QSet<QString> nounLike;
    // Matched against name tokens: the mutating words without the noun-like ones and "run".
    QSet<QString> strongMutation;
    // Matched against description tokens: the prose forms and the strong mutation words.
    QSet<QString> proseMutation;
};

const Words &words()
{
    static const Words built = [] {
        Words w;
        const QSet<QString> mutating = wordSet(
            u"accept acknowledge activate add append approve assign attach block bookmark cancel change clear clone "
            u"close comment complete connect copy create deploy disable disconnect dismiss draft duplicate edit enable "
            u"execute favorite file follow forward grant hide import increment insert invite join label leave like "
            u"link lock log mark merge message modify move mute mutate notify patch pin post promote publish put "
            u"react record reject rename replace reply report resolve restore revoke run save schedule send set share "
            u"start stop submit subscribe sync tag transfer trigger unarchive unblock unfollow unhide unlink unlock "
            u"unmute unpin unsubscribe update upload upsert vote write"_s);
        w.destructive
            = wordSet(u"archive ban delete destroy drop erase kick purge remove reset terminate trash wipe"_s);
        w.reading = wordSet(u"check count describe download export fetch find get inspect list load lookup query "
                            u"read retrieve search show status view"_s);
        w.nounLike = wordSet(u"comment draft file label log message record report"_s);
        // Left in, the noun-like words would refuse "get_file" outright, and "run" would refuse
        // "run_report".
        w.strongMutation = mutating - w.nounLike;
        w.strongMutation.remove(u"run"_s);
        // Adds inflected forms such as "creates", which turn up in sentences. The noun-like words
        // are absent, so a description that merely mentions a file or a comment is not held
        // against the tool.
        w.proseMutation
            = wordSet(
                  u"add adds adding append appends appending approve approves assign assigns cancel cancels close "
                  u"closes "
                  u"connect connects copy copies create creates disable disables disconnect disconnects edit edits "
                  u"enable "
                  u"enables execute executes grant grants import imports insert inserts invite invites merge merges "
                  u"modify "
                  u"modifies modifying move moves mutate mutates patch patches post posts publish publishes put reject "
                  u"rejects rename renames revoke revokes schedule schedules send sends set sets share shares start "
                  u"starts "
                  u"stop stops subscribe subscribes trigger triggers unsubscribe unsubscribes update updates updating "
                  u"upload uploads upsert upserts write writes writing"_s)
            | w.strongMutation;
        return w;
    }();
    return built;
}

bool anyIn(const QStringList &tokens, const QSet<QString> &set)
{
    return std::any_of(tokens.cbegin(), tokens.cend(), [&](const QString &token) { return set.contains(token); });
}

} // namespace

// Marks each border between a lower-case letter or digit and a capital before lower-casing, which
// would erase it: "getFileList" becomes "get_file_list". A run of capitals stays together, so
// "listURLs" becomes "list_urls".
QStringList tokens(const QString &text)
{
    static const QRegularExpression camel(u"([a-z0-9])([A-Z])"_s);
    return text::words(QString(text).replace(camel, u"\\1_\\2"_s).toLower());
}

bool isSafeForImport(const MCPTool &tool)
{
    const Words &w = words();
    const QStringList name = tokens(tool.name);
    if (name.isEmpty())
        return false;
    // Hints can only count against a tool: an absent one decides nothing, and a read-only hint
    // does not excuse a name such as "delete_page".
    if ((tool.readOnlyHint && !*tool.readOnlyHint) || (tool.destructiveHint && *tool.destructiveHint))
        return false;
    const QStringList description = tokens(tool.description.value_or(QString()));
    if (anyIn(name, w.destructive) || anyIn(description, w.destructive))
        return false;
    // True for "run_report" or "run_sales_report", where "run" comes first and "report" later, but
    // not for "report_run".
    const bool runReport = name.first() == u"run"_s && name.indexOf(u"report"_s, 1) >= 0;
    if (anyIn(name, w.strongMutation) || anyIn(description, w.proseMutation))
        return false;
    if (name.contains(u"run"_s) && !runReport)
        return false;
    const auto reading
        = std::find_if(name.cbegin(), name.cend(), [&](const QString &token) { return w.reading.contains(token); });
    const qsizetype firstReading = reading == name.cend() ? -1 : reading - name.cbegin();
    for (qsizetype i = 0; i < name.size(); ++i) {
        if (!w.nounLike.contains(name.at(i)))
            continue;
        // A report being run needs no reading word before it, unlike the other noun-like words.
        if (runReport && name.at(i) == u"report"_s)
            continue;
        // A noun-like word passes only after a reading word. In "get_comment" the reading word is
        // at 0 and the noun at 1, so it passes; in "comment_list" they are at 1 and 0, so it is
        // refused as a verb.
        if (firstReading < 0 || firstReading >= i)
            return false;
    }
    return firstReading >= 0 || runReport;
}

QList<MCPTool> filter(const QList<MCPTool> &tools)
{
    QList<MCPTool> kept;
    for (const MCPTool &tool : tools)
        if (isSafeForImport(tool))
            kept.append(tool);
    return kept;
}

} // namespace velmora::MCPImportToolPolicy
