/*
 * Decides whether a command belongs to the test driver that started this process and whether a
 * path or id it sends is acceptable. The run's values are read from the environment on first use
 * and then stay fixed, while the artifact root's owner and mode are examined again at each check.
 * authorized takes the nonce out of a command and passes it with those values to
 * commandAuthorized, where every condition must hold. What the hooks have applied is kept in one
 * process-wide record without a lock.
 */
#include "Dev/LiveTestHooks.h"

#include <QDateTime>
#include <QDir>
#include <QFile>

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include <sys/stat.h>
#include <unistd.h>

namespace velmora::LiveTestHooks {

namespace {

// True for empty text, so both callers check the length themselves.
bool onlyCharacters(const QString &text, QLatin1StringView allowed)
{
    return std::all_of(text.cbegin(), text.cend(), [&](QChar c) { return c.unicode() < 0x80 && allowed.contains(c); });
}

// Dot segments resolved without touching the file system; a relative path is taken from the
// current directory.
QString standardized(const QString &path)
{
    // "/a/./b/../c/" becomes "/a/c"; links are not resolved.
    return QDir::cleanPath(QDir::current().absoluteFilePath(path));
}

} // namespace

std::optional<QString> environmentValue(const char *name)
{
    if (!qEnvironmentVariableIsSet(name))
        return std::nullopt;
    return qEnvironmentVariable(name);
}

std::optional<QString> artifactRootFromValue(const std::optional<QString> &value)
{
    // An empty value has to stop here, since made absolute it would name the current directory.
    if (!value || value->isEmpty())
        return std::nullopt;
    return standardized(*value);
}

std::optional<double> startTimeFromValue(const std::optional<QString> &value)
{
    if (!value || value->isEmpty())
        return std::nullopt;
    const QByteArray bytes = value->toUtf8();
    // strtod would skip leading white space, so it is refused beforehand.
    if (std::isspace(static_cast<unsigned char>(bytes.front())))
        return std::nullopt;
    // strtod reads the C locale's decimal point: the app never changes LC_NUMERIC from "C".
    char *end = nullptr;
    const double parsed = std::strtod(bytes.constData(), &end);
    // The whole value must be consumed: "12.5" gives 12.5, while "12.5s" stops at the "s" and
    // gives none.
    if (end != bytes.constData() + bytes.size())
        return std::nullopt;
    return parsed;
}

const QString &expectedNonce()
{
    // An unset variable becomes an empty string, which is too short for validLiveTestNonce, so no
    // command is authorized.
    static const QString nonce = environmentValue("BRINDOVE_LIVETEST_NONCE").value_or(QString());
    return nonce;
}

const std::optional<QString> &artifactRoot()
{
    static const std::optional<QString> root
        = artifactRootFromValue(environmentValue("BRINDOVE_LIVETEST_ARTIFACT_ROOT"));
    return root;
}

const std::optional<double> &runStartedAt()
{
    static const std::optional<double> startedAt = startTimeFromValue(environmentValue("BRINDOVE_LIVETEST_STARTED_AT"));
    return startedAt;
}

bool validLiveTestNonce(const QString &nonce)
{
    const qsizetype bytes = nonce.toUtf8().size();
    return bytes >= 32 && bytes <= 128 && onlyCharacters(nonce, QLatin1StringView("0123456789abcdefABCDEF"));
}

bool isOwnerOnlyArtifactRoot(const std::optional<QString> &root, uid_t currentUserID)
{
    if (!root || root->isEmpty())
        return false;
    struct stat status
    {
    };
    // lstat: a link to a private directory is not the directory.
    if (::lstat(QFile::encodeName(*root).constData(), &status) != 0)
        return false;
    // Mode 0700 passes, 0750 fails for the group bits, and 0500 fails because the owner cannot
    // write.
    return S_ISDIR(status.st_mode) && (status.st_mode & 0077) == 0 && (status.st_mode & 0700) == 0700
        && status.st_uid == currentUserID;
}

bool commandAuthorized(const std::optional<QString> &suppliedNonce, const QString &expectedNonce,
    const std::optional<QString> &artifactRoot, bool isDevBuild)
{
    // The nonce's form is checked before equality, so an empty supplied nonce cannot match an
    // empty expected one. The file system is touched last, once everything else holds.
    return isDevBuild && validLiveTestNonce(expectedNonce) && suppliedNonce && *suppliedNonce == expectedNonce
        && isOwnerOnlyArtifactRoot(artifactRoot, ::getuid());
}

bool authorized(const QVariantMap &userInfo)
{
    const QVariant nonce = userInfo.value(QStringLiteral("nonce"));
    // The type is checked first because toString would also turn a number into text.
    const std::optional<QString> supplied
        = nonce.typeId() == QMetaType::QString ? std::optional(nonce.toString()) : std::nullopt;
    return commandAuthorized(supplied, expectedNonce(), artifactRoot(), isDevBuild);
}

std::optional<QString> confinedDumpPath(const QString &path, const std::optional<QString> &root)
{
    if (!root || path.isEmpty())
        return std::nullopt;
    // With root "/r/run", "/r/run/x/../a.json" gives "/r/run/a.json", but "/r/run/x/a.json" and
    // "/r/run/../b" give nothing because their parents are "/r/run/x" and "/r".
    const QString candidate = standardized(path);
    const qsizetype slash = candidate.lastIndexOf(u'/');
    const QString name = candidate.mid(slash + 1);
    if (name.isEmpty())
        return std::nullopt;
    // An entry directly under "/" has its slash at index 0, where the text to the left would be
    // empty instead of "/".
    const QString parent = standardized(slash <= 0 ? QStringLiteral("/") : candidate.left(slash));
    if (parent != standardized(*root))
        return std::nullopt;
    return standardized(parent + u'/' + name);
}

std::optional<QString> validCommandID(const std::optional<QString> &id)
{
    if (!id)
        return std::nullopt;
    const qsizetype bytes = id->toUtf8().size();
    if (bytes < 1 || bytes > 128
        || !onlyCharacters(
            *id, QLatin1StringView("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789._:-")))
        return std::nullopt;
    return id;
}

HookRecords &hookRecords()
{
    static HookRecords records;
    return records;
}

double nowSeconds()
{
    // Wall-clock time, which can be set back, so the difference of two values is not a reliable
    // duration.
    return double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
}

void recordSettingMutation(const QString &id)
{
    HookRecords &records = hookRecords();
    // The revision grows even when the same id is applied twice, so a reader can tell a repeat
    // from no change.
    ++records.settingMutationRevision;
    records.lastSettingMutationID = id;
    records.lastSettingMutationAt = nowSeconds();
}

std::optional<bool> parsedBool(const QVariant &value)
{
    // A real bool or number is refused here, before toString could make it look like one of the
    // words.
    if (value.typeId() != QMetaType::QString)
        return std::nullopt;
    const QString word = value.toString().trimmed().toLower();
    if (word == u"1" || word == u"true" || word == u"yes" || word == u"on")
        return true;
    if (word == u"0" || word == u"false" || word == u"no" || word == u"off")
        return false;
    return std::nullopt;
}

} // namespace velmora::LiveTestHooks
