#include "Dev/DevCallDiagnostics.h"

#include "Dev/LiveTestHooks.h"
#include "Dev/SortedJson.h"
#include "Platform/Text/UnicodeText.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringList>
#include <QUrl>
#include <QUuid>

#include <algorithm>
#include <chrono>
#include <iterator>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

struct SecretPattern
{
    QRegularExpression pattern;
    QString replacement;
    // Text that every match holds, lower-case where the pattern ignores case: a string with none
    // of them is not handed to the pattern at all (nearly every field value is plain words).
    std::vector<std::string_view> literals;
    bool caseless = false;
};

// Compiled once; a pattern that fails to compile is left out rather than masking nothing silently
// for the ones after it.
const std::vector<SecretPattern> &secretPatterns()
{
    static const std::vector<SecretPattern> patterns = [] {
        const auto options = QRegularExpression::UseUnicodePropertiesOption;
        struct Source
        {
            QString pattern;
            QString replacement;
            std::vector<std::string_view> literals;
            bool caseless;
        };
        const Source sources[] = {
            { u"(?i)\\bBearer\\s+[A-Za-z0-9._~+/=-]{8,}"_s, u"Bearer [REDACTED]"_s, { "bearer" }, true },
            { u"(?i)\\b(access[_-]?token|refresh[_-]?token|id[_-]?token|api[_-]?key|client[_-]?secret|authorization|password)\\b(\\s*[:=]\\s*)(?:Bearer\\s+)?[\"']?[^\\s,;\"']{4,}"_s,
                u"\\1\\2[REDACTED]"_s, { "token", "key", "secret", "authorization", "password" }, true },
            // OpenAI secret and project keys, Slack's five token kinds, GitHub's personal, OAuth,
            // user-to-server, server-to-server and refresh tokens, Google API keys and Google
            // OAuth access tokens.
            { u"(?i)\\b(?:sk-(?:proj-)?|xox[abprs]-|gh[pousr]_|AIza|ya29\\.)[A-Za-z0-9._-]{6,}"_s, u"[REDACTED]"_s,
                { "sk-", "xox", "ghp_", "gho_", "ghu_", "ghs_", "ghr_", "aiza", "ya29." }, true },
            // A token header: the base64url form of a JSON object opening with a quoted key.
            { u"\\beyJ[A-Za-z0-9_-]{8,}\\.[A-Za-z0-9_-]{8,}\\.[A-Za-z0-9_-]{8,}\\b"_s, u"[REDACTED]"_s, { "eyJ" },
                false },
            { u"(?s)-----BEGIN [A-Z ]*PRIVATE KEY-----.*?-----END [A-Z ]*PRIVATE KEY-----"_s,
                u"[REDACTED PRIVATE KEY]"_s, { "-----BEGIN " }, false },
        };
        std::vector<SecretPattern> compiled;
        for (const Source &source : sources) {
            QRegularExpression pattern(source.pattern, options);
            if (pattern.isValid())
                compiled.push_back({ std::move(pattern), source.replacement, source.literals, source.caseless });
        }
        return compiled;
    }();
    return patterns;
}

// The text as case-insensitive matching sees ASCII letters: ASCII in lower case, the Kelvin sign
// as k and the long s as s (the only other characters that match an ASCII letter ignoring case),
// every other character as a byte no literal holds.
QByteArray foldedForLiterals(QStringView text)
{
    QByteArray folded(text.size(), Qt::Uninitialized);
    char *out = folded.data();
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t unit = text[i].unicode();
        if (unit < 0x80)
            out[i] = char(unit >= u'A' && unit <= u'Z' ? unit + 32 : unit);
        else
            out[i] = unit == 0x212A ? 'k' : (unit == 0x017F ? 's' : '\0');
    }
    return folded;
}

bool mayMatch(const SecretPattern &secret, const QString &text, const QByteArray &folded)
{
    const std::string_view foldedView(folded.constData(), size_t(folded.size()));
    return std::any_of(secret.literals.cbegin(), secret.literals.cend(), [&](std::string_view literal) {
        return secret.caseless ? foldedView.find(literal) != std::string_view::npos
                               : text.contains(QLatin1StringView(literal.data(), qsizetype(literal.size())));
    });
}

constexpr std::string_view secretNames[] = { "token", "credential", "credentials", "cookie", "setcookie", "password",
    "authorization", "accesstoken", "refreshtoken", "idtoken", "bearertoken", "apikey", "clientsecret", "privatekey" };
constexpr std::string_view secretSuffixes[] = { "accesstoken", "refreshtoken", "apikey", "clientsecret", "privatekey" };

template<typename Name> bool isSecretNormalizedName(const Name &normalized)
{
    const auto latin1 = [](std::string_view name) { return QLatin1StringView(name.data(), qsizetype(name.size())); };
    return std::any_of(std::begin(secretNames), std::end(secretNames),
               [&](std::string_view name) { return normalized == latin1(name); })
        || std::any_of(std::begin(secretSuffixes), std::end(secretSuffixes),
            [&](std::string_view suffix) { return normalized.endsWith(latin1(suffix)); });
}

std::vector<QString> keysByScalars(const QVariantMap &map)
{
    std::vector<QString> keys(map.keyBegin(), map.keyEnd());
    std::stable_sort(
        keys.begin(), keys.end(), [](const QString &a, const QString &b) { return text::compareByScalars(a, b) < 0; });
    return keys;
}

QByteArray path8(const QString &path)
{
    return QFile::encodeName(path);
}

bool enabledByValue(const std::optional<QString> &value)
{
    if (!value)
        return false;
    const QString normalized = value->trimmed().toLower();
    return normalized == "1"_L1 || normalized == "true"_L1 || normalized == "yes"_L1 || normalized == "on"_L1;
}

} // namespace

// The file side of the log; present only when the log writes. Guarded by the owner's lock.
struct DevCallDiagnostics::FileLog
{
    QString directory;
    uid_t currentUserID = 0;
    std::optional<QString> activeCallID;
    std::optional<QString> activeSessionID;
    std::optional<QByteArray> activeFilePath; // in the file system's encoding
    std::optional<QString> activeRelativePath;
    qint64 eventSequence = 0;
    qint64 eventCount = 0;
    qint64 droppedEventCount = 0;
    qint64 bytesWritten = 0;

    bool directoryStillPrivate() const { return LiveTestHooks::isOwnerOnlyArtifactRoot(directory, currentUserID); }

    // Regular, ours, read-write for the owner and nothing for anyone else.
    bool ownerOnlyRegularFile(int fd) const
    {
        struct stat status
        {
        };
        return ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_uid == currentUserID
            && (status.st_mode & 0677) == 0600;
    }

    bool createOwnerOnlyFile(const QString &path) const
    {
        const int fd = ::open(path8(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0)
            return false;
        const bool ok = ::fchmod(fd, 0600) == 0 && ownerOnlyRegularFile(fd);
        ::close(fd);
        return ok;
    }

    // Opened afresh for every line so a file swapped, linked or opened up mid-call is refused.
    bool appendOwnerOnly(const QByteArray &bytes, const QByteArray &path) const
    {
        const int fd = ::open(path.constData(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
            return false;
        bool ok = ownerOnlyRegularFile(fd);
        qsizetype written = 0;
        while (ok && written < bytes.size()) {
            const ssize_t step = ::write(fd, bytes.constData() + written, size_t(bytes.size() - written));
            if (step <= 0)
                ok = false;
            else
                written += step;
        }
        ok = ok && ::fsync(fd) == 0;
        ::close(fd);
        return ok;
    }

    // Leaves room for one more call file among at most `maximumFiles`, removing the oldest.
    void rotate(qint64 maximumFiles) const
    {
        struct Candidate
        {
            QString path;
            std::optional<timespec> modified;
        };
        std::vector<Candidate> candidates;
        const QStringList names = QDir(directory).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System);
        for (const QString &name : names) {
            if (!name.startsWith("call-"_L1) || QFileInfo(name).suffix() != "jsonl"_L1)
                continue;
            const QString path = directory + u'/' + name;
            struct stat status
            {
            };
            if (::lstat(path8(path).constData(), &status) != 0 || !S_ISREG(status.st_mode))
                continue;
            candidates.push_back({ path, status.st_mtim });
        }
        std::stable_sort(candidates.begin(), candidates.end(), [](const Candidate &a, const Candidate &b) {
            const timespec oldest {};
            const timespec left = a.modified.value_or(oldest);
            const timespec right = b.modified.value_or(oldest);
            return left.tv_sec != right.tv_sec ? left.tv_sec < right.tv_sec : left.tv_nsec < right.tv_nsec;
        });
        const qint64 excess = std::max<qint64>(0, qint64(candidates.size()) - maximumFiles + 1);
        for (qint64 i = 0; i < excess && i < qint64(candidates.size()); ++i)
            ::unlink(path8(candidates[size_t(i)].path).constData());
    }
};

DevCallDiagnostics::DevCallDiagnostics(Recorder recorder)
    : m_recorder(std::move(recorder))
{ }

DevCallDiagnostics::DevCallDiagnostics(const Configuration &configuration, const Limits &limits, Recorder recorder)
    : m_recorder(std::move(recorder))
    , m_limits(limits)
{
    if (!enabledByValue(configuration.enabledValue) || !configuration.isDevBuild || !configuration.nonce
        || !LiveTestHooks::validLiveTestNonce(*configuration.nonce))
        return;
    const std::optional<QString> root = LiveTestHooks::artifactRootFromValue(configuration.artifactRoot);
    if (!root || !LiveTestHooks::isOwnerOnlyArtifactRoot(root, configuration.currentUserID))
        return;
    const QString directory = QDir::cleanPath(*root + u"/dev-call-diagnostics"_s);
    if (QFileInfo(directory).path() != *root)
        return;
    struct stat status
    {
    };
    if (::lstat(path8(directory).constData(), &status) == 0) {
        if (!LiveTestHooks::isOwnerOnlyArtifactRoot(directory, configuration.currentUserID))
            return;
    } else if (::mkdir(path8(directory).constData(), 0700) != 0 || ::chmod(path8(directory).constData(), 0700) != 0) {
        return;
    }
    if (!LiveTestHooks::isOwnerOnlyArtifactRoot(directory, configuration.currentUserID))
        return;
    m_file = std::make_unique<FileLog>();
    m_file->directory = directory;
    m_file->currentUserID = configuration.currentUserID;
}

DevCallDiagnostics::~DevCallDiagnostics() = default;

DevCallDiagnostics::Configuration DevCallDiagnostics::Configuration::process()
{
    using LiveTestHooks::environmentValue;
    return {
        .isDevBuild = LiveTestHooks::isDevBuild,
        .enabledValue = environmentValue("BRINDOVE_DEV_CALL_LOGS"),
        .nonce = environmentValue("BRINDOVE_LIVETEST_NONCE"),
        .artifactRoot = environmentValue("BRINDOVE_LIVETEST_ARTIFACT_ROOT"),
        .currentUserID = ::getuid(),
    };
}

std::shared_ptr<DevCallDiagnostics> DevCallDiagnostics::shared()
{
    static const std::shared_ptr<DevCallDiagnostics> sink
        = std::make_shared<DevCallDiagnostics>(Configuration::process(), Limits {});
    return sink;
}

void DevCallDiagnostics::appendLocked(const QString &event, const QVariantMap &fields)
{
    if (m_recorder)
        m_recorder(event, fields);
    if (!m_file || !m_file->activeFilePath)
        return;
    FileLog &log = *m_file;
    ++log.eventSequence;
    const QVariant sanitized = sanitize(fields, 0, std::nullopt);
    const QVariantMap sanitizedFields
        = sanitized.typeId() == QMetaType::QVariantMap ? sanitized.toMap() : QVariantMap();
    const double now = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    const QString eventName = sanitizeString(event, std::min<qint64>(m_limits.maximumStringBytes, 128));
    // The members in their sorted order around the encoded fields: what the sorted-keys writer
    // makes of the whole line, without building the line as a map first.
    const auto encodeLine = [&](const QVariant &lineFields) {
        QByteArray line;
        line.reserve(256);
        line.append("{\"callID\":");
        SortedJson::appendString(line, log.activeCallID.value_or(QString()));
        line.append(",\"event\":");
        SortedJson::appendString(line, eventName);
        line.append(",\"fields\":");
        SortedJson::append(line, lineFields);
        line.append(",\"schemaVersion\":1,\"sequence\":");
        line.append(QByteArray::number(log.eventSequence));
        line.append(",\"sessionID\":");
        SortedJson::appendString(line, log.activeSessionID.value_or(QString()));
        line.append(",\"timestamp\":");
        SortedJson::append(line, now);
        line.append('}');
        return line;
    };
    QByteArray bytes = encodeLine(sanitizedFields);
    if (bytes.size() + 1 > m_limits.maximumEventBytes) {
        QStringList names;
        for (const QString &key : keysByScalars(sanitizedFields)) {
            if (names.size() >= m_limits.maximumCollectionItems)
                break;
            names.append(key);
        }
        bytes = encodeLine(QVariantMap {
            { u"fieldNames"_s, names },
            { u"originalBytes"_s, qint64(bytes.size()) },
            { u"payloadTruncated"_s, true },
        });
    }
    bytes.append('\n');
    if (bytes.size() > m_limits.maximumEventBytes || log.bytesWritten + bytes.size() > m_limits.maximumFileBytes
        || !log.appendOwnerOnly(bytes, *log.activeFilePath)) {
        ++log.droppedEventCount;
        return;
    }
    log.bytesWritten += bytes.size();
    ++log.eventCount;
}

void DevCallDiagnostics::record(const QString &event, const QVariantMap &fields)
{
    std::lock_guard guard(lock);
    appendLocked(event, fields);
}

std::optional<QString> DevCallDiagnostics::beginCall(const QString &sessionID, const QVariantMap &fields)
{
    std::lock_guard guard(lock);
    if (m_recorder) {
        QVariantMap start = fields;
        start.insert(u"sessionID"_s, sessionID);
        m_recorder(u"call_started"_s, start);
    }
    if (!m_file || !m_file->directoryStillPrivate())
        return std::nullopt;
    FileLog &log = *m_file;
    if (log.activeFilePath) {
        // The replaced call's line reaches only its file; the recorder saw the new start.
        const Recorder recorder = std::exchange(m_recorder, {});
        appendLocked(u"call_replaced"_s, { { u"reason"_s, u"new_call"_s } });
        m_recorder = recorder;
    }
    const QString callID = QUuid::createUuid().toString(QUuid::WithoutBraces).toLower();
    log.activeCallID = callID;
    log.activeSessionID = text::prefixCharacters(sessionID, 128);
    log.activeFilePath.reset();
    log.eventSequence = log.eventCount = log.droppedEventCount = log.bytesWritten = 0;
    log.rotate(m_limits.maximumFiles);
    const QString name = u"call-"_s + callID + u".jsonl"_s;
    const QString path = log.directory + u'/' + name;
    if (!log.createOwnerOnlyFile(path)) {
        log.activeCallID.reset();
        log.activeSessionID.reset();
        log.activeRelativePath.reset();
        return std::nullopt;
    }
    log.activeFilePath = path8(path);
    log.activeRelativePath = u"dev-call-diagnostics/"_s + name;
    const Recorder recorder = std::exchange(m_recorder, {});
    appendLocked(u"call_started"_s, fields);
    m_recorder = recorder;
    return callID;
}

void DevCallDiagnostics::endCall(const QVariantMap &fields)
{
    std::lock_guard guard(lock);
    appendLocked(u"call_ended"_s, fields);
    if (m_file)
        m_file->activeFilePath.reset();
}

DevCallDiagnostics::Snapshot DevCallDiagnostics::snapshot()
{
    std::lock_guard guard(lock);
    if (!m_file)
        return {};
    return {
        .enabled = true,
        .callID = m_file->activeCallID,
        .sessionID = m_file->activeSessionID,
        .relativePath = m_file->activeRelativePath,
        .eventCount = m_file->eventCount,
        .droppedEventCount = m_file->droppedEventCount,
        .bytesWritten = m_file->bytesWritten,
    };
}

bool DevCallDiagnostics::isSecretKey(const QString &name)
{
    // ASCII names, nearly all of them, need no Unicode case mapping.
    char ascii[64];
    qsizetype length = 0;
    bool plain = true;
    for (const QChar unit : name) {
        const char16_t code = unit.unicode();
        if (code >= 0x80 || length == qsizetype(sizeof ascii)) {
            plain = false;
            break;
        }
        if ((code >= u'0' && code <= u'9') || (code >= u'a' && code <= u'z'))
            ascii[length++] = char(code);
        else if (code >= u'A' && code <= u'Z')
            ascii[length++] = char(code + 32);
    }
    if (plain)
        return isSecretNormalizedName(QLatin1StringView(ascii, length));
    QString normalized;
    for (const char32_t scalar : name.toUcs4()) {
        if (QChar::isLetterOrNumber(scalar))
            normalized.append(QString::fromUcs4(&scalar, 1));
    }
    return isSecretNormalizedName(text::lowercased(normalized));
}

QVariant DevCallDiagnostics::sanitize(const QVariant &value, qint64 depth, const std::optional<QString> &key) const
{
    if (key && isSecretKey(*key))
        return u"[REDACTED]"_s;
    if (depth > 7)
        return u"[TRUNCATED:depth]"_s;
    const qint64 limit = m_limits.maximumCollectionItems;
    switch (value.typeId()) {
    case QMetaType::QString:
        return sanitizeString(value.toString(), m_limits.maximumStringBytes);
    case QMetaType::QVariantHash:
    case QMetaType::QVariantMap: {
        const QVariantMap map = value.toMap();
        QVariantMap result;
        qint64 taken = 0;
        for (const QString &entry : keysByScalars(map)) {
            if (taken == limit)
                break;
            result.insert(entry, sanitize(map.value(entry), depth + 1, entry));
            ++taken;
        }
        if (map.size() > taken)
            result.insert(u"_truncatedItems"_s, qint64(map.size()) - taken);
        return result;
    }
    case QMetaType::QStringList:
    case QMetaType::QVariantList: {
        const QVariantList list = value.toList();
        QVariantList result;
        for (const QVariant &element : list) {
            if (result.size() == limit)
                break;
            result.append(sanitize(element, depth + 1, std::nullopt));
        }
        if (list.size() > result.size())
            result.append(u"[TRUNCATED:%1 items]"_s.arg(list.size() - result.size()));
        return result;
    }
    case QMetaType::QUrl:
        return sanitizeString(value.toUrl().toString(QUrl::FullyEncoded), m_limits.maximumStringBytes);
    case QMetaType::QDateTime:
        return double(value.toDateTime().toMSecsSinceEpoch()) / 1000.0;
    case QMetaType::UnknownType:
    case QMetaType::Nullptr:
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::SChar:
    case QMetaType::UChar:
    case QMetaType::Double:
    case QMetaType::Float:
        return value.typeId() == QMetaType::Nullptr ? QVariant() : value;
    default: {
        const QString description
            = value.canConvert<QString>() ? value.toString() : QString::fromLatin1(value.typeName());
        return sanitizeString(description, m_limits.maximumStringBytes);
    }
    }
}

QString DevCallDiagnostics::sanitizeString(const QString &value, qsizetype maximumBytes)
{
    QString masked = value;
    QByteArray folded = foldedForLiterals(masked);
    for (const SecretPattern &secret : secretPatterns()) {
        if (!mayMatch(secret, masked, folded))
            continue;
        masked.replace(secret.pattern, secret.replacement);
        folded = foldedForLiterals(masked);
    }
    // A UTF-16 unit never takes more than three bytes of UTF-8.
    if (masked.size() <= maximumBytes / 3)
        return masked;
    const QByteArray bytes = masked.toUtf8();
    if (bytes.size() <= maximumBytes)
        return masked;
    // The marker counts in the limit; a cut inside a character leaves one replacement character.
    return QString::fromUtf8(bytes.left(std::max<qsizetype>(maximumBytes - 12, 0))) + u"\n[TRUNCATED]"_s;
}

} // namespace velmora
