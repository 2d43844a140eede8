#include "Dev/DevCallDiagnostics.h"

#include "Platform/Text/UnicodeText.h"

#include <QRegularExpression>

#include <vector>

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

struct SecretPattern
{
    QRegularExpression pattern;
    QString replacement;
};

// Compiled once; a pattern that fails to compile is left out rather than masking nothing silently
// for the ones after it.
const std::vector<SecretPattern> &secretPatterns()
{
    static const std::vector<SecretPattern> patterns = [] {
        const auto options = QRegularExpression::UseUnicodePropertiesOption;
        const std::pair<QString, QString> sources[] = {
            { u"(?i)\\bBearer\\s+[A-Za-z0-9._~+/=-]{8,}"_s, u"Bearer [REDACTED]"_s },
            { u"(?i)\\b((?:access[_-]?token|refresh[_-]?token|id[_-]?token|api[_-]?key|client[_-]?secret|authorization|password)\\s*[:=]\\s*)(?:Bearer\\s+)?[\"']?[^\\s\"',;]{4,}"_s,
                u"\\1[REDACTED]"_s },
            { u"\\b(?:sk-(?:proj-|ant-)?[A-Za-z0-9_-]{20,}|gh[pousr]_[A-Za-z0-9]{30,}|github_pat_[A-Za-z0-9_]{30,}|xox[abprs]-[A-Za-z0-9-]{10,}|AKIA[0-9A-Z]{16}|AIza[0-9A-Za-z_-]{35}|glpat-[A-Za-z0-9_-]{20,})"_s,
                u"[REDACTED]"_s },
            { u"\\beyJ[A-Za-z0-9_-]{6,}\\.[A-Za-z0-9_-]{6,}\\.[A-Za-z0-9_-]{6,}"_s, u"[REDACTED]"_s },
            { u"-----BEGIN [A-Z ]*PRIVATE KEY-----[\\s\\S]*?-----END [A-Z ]*PRIVATE KEY-----"_s,
                u"[REDACTED PRIVATE KEY]"_s },
        };
        std::vector<SecretPattern> compiled;
        for (const auto &[source, replacement] : sources) {
            QRegularExpression pattern(source, options);
            if (pattern.isValid())
                compiled.push_back({ std::move(pattern), replacement });
        }
        return compiled;
    }();
    return patterns;
}

} // namespace

QString DevCallDiagnostics::sanitizeString(const QString &value, qsizetype maximumBytes)
{
    QString masked = value;
    for (const SecretPattern &secret : secretPatterns())
        masked.replace(secret.pattern, secret.replacement);
    static const QString marker = u"\n[TRUNCATED]"_s;
    if (text::utf8Length(masked) <= maximumBytes)
        return masked;
    // The cut counts the marker's 12 bytes and never splits a character.
    return text::prefixUtf8Bytes(masked, std::max<qsizetype>(maximumBytes - 12, 0)) + marker;
}

DevCallDiagnostics::DevCallDiagnostics(Recorder recorder)
    : m_recorder(std::move(recorder))
{ }

std::shared_ptr<DevCallDiagnostics> DevCallDiagnostics::shared()
{
    static const std::shared_ptr<DevCallDiagnostics> sink = std::make_shared<DevCallDiagnostics>();
    return sink;
}

void DevCallDiagnostics::appendLocked(const QString &event, const QVariantMap &fields)
{
    if (m_recorder)
        m_recorder(event, fields);
}

void DevCallDiagnostics::record(const QString &event, const QVariantMap &fields)
{
    std::lock_guard guard(lock);
    appendLocked(event, fields);
}

void DevCallDiagnostics::begin(const QString &sessionID, const QVariantMap &fields)
{
    std::lock_guard guard(lock);
    QVariantMap start = fields;
    start.insert(QStringLiteral("sessionID"), sessionID);
    appendLocked(QStringLiteral("call_started"), start);
}

void DevCallDiagnostics::endCall(const QVariantMap &fields)
{
    std::lock_guard guard(lock);
    appendLocked(QStringLiteral("call_ended"), fields);
}

} // namespace velmora
