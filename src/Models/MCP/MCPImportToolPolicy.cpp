#include "MCPImportToolPolicy.h"

#include <QRegularExpression>
#include <QSet>
#include <QStringList>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace velmora::MCPImportToolPolicy {

namespace {

QSet<QString> words(const char *list)
{
    const QStringList split = QString::fromLatin1(list).split(u' ', Qt::SkipEmptyParts);
    return QSet<QString>(split.cbegin(), split.cend());
}

struct WordLists
{
    QSet<QString> destructive = words("archive ban delete destroy drop erase kick purge remove reset terminate trash "
                                      "wipe");
    QSet<QString> reading = words("check count describe download export fetch find get inspect list load lookup "
                                  "query read retrieve search show status view");
    QSet<QString> nounLike = words("comment draft file label log message record report");
    // The mutating words without the noun-like ones and "run", which have rules of their own.
    QSet<QString> strongMutation = words(
        "accept acknowledge activate add append approve assign attach block bookmark cancel change clear clone close "
        "complete connect copy create deploy disable disconnect dismiss duplicate edit enable execute favorite follow "
        "forward grant hide import increment insert invite join leave like link lock mark merge modify move mute "
        "mutate notify patch pin post promote publish put react reject rename replace reply resolve restore revoke "
        "save schedule send set share start stop submit subscribe sync tag transfer trigger unarchive unblock "
        "unfollow unhide unlink unlock unmute unpin unsubscribe update upload upsert vote write");
    QSet<QString> proseMutation = strongMutation
        | words("adds adding appends appending approves assigns cancels closes connects copies creates disables "
                "disconnects edits enables executes grants imports inserts invites merges modifies modifying moves "
                "mutates patches posts publishes rejects renames revokes schedules sends sets shares starts "
                "stops subscribes triggers unsubscribes updates updating uploads upserts writes writing");
};

const WordLists &lists()
{
    static const WordLists built;
    return built;
}

QStringList tokens(const QString &text)
{
    static const QRegularExpression boundary(u"([a-z0-9])([A-Z])"_s);
    static const QRegularExpression separator(
        u"[^\\p{L}\\p{M}\\p{N}]+"_s, QRegularExpression::UseUnicodePropertiesOption);
    QString marked = text;
    marked.replace(boundary, u"\\1_\\2"_s);
    return marked.toLower().split(separator, Qt::SkipEmptyParts);
}

bool anyIn(const QStringList &tokens, const QSet<QString> &set)
{
    return std::any_of(tokens.cbegin(), tokens.cend(), [&](const QString &token) { return set.contains(token); });
}

} // namespace

bool isSafeForImport(const MCPTool &tool)
{
    const WordLists &words = lists();
    const QStringList name = tokens(tool.name);
    if (name.isEmpty())
        return false;
    const QStringList description = tokens(tool.description.value_or(QString()));
    if (anyIn(name, words.destructive) || anyIn(description, words.destructive))
        return false;
    const bool runReport = name.first() == u"run"_s
        && std::any_of(name.cbegin() + 1, name.cend(), [](const QString &token) { return token == u"report"_s; });
    if (anyIn(name, words.strongMutation) || anyIn(description, words.proseMutation))
        return false;
    if (name.contains(u"run"_s) && !runReport)
        return false;
    const auto firstReading
        = std::find_if(name.cbegin(), name.cend(), [&](const QString &token) { return words.reading.contains(token); });
    for (auto it = name.cbegin(); it != name.cend(); ++it) {
        if (!words.nounLike.contains(*it))
            continue;
        if (runReport && *it == u"report"_s)
            continue;
        if (firstReading == name.cend() || firstReading >= it)
            return false;
    }
    return firstReading != name.cend() || runReport;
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
