#include "BundledSkill.h"

#include "Platform/Text/UnicodeText.h"

#include <QStringList>

#include <array>
#include <utility>

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

const std::array<std::pair<SkillRisk::Value, QLatin1StringView>, 6> riskRawValues { {
    { SkillRisk::safe, "safe"_L1 },
    { SkillRisk::notApplicable, "none"_L1 },
    { SkillRisk::unknown, "unknown"_L1 },
    { SkillRisk::critical, "critical"_L1 },
    { SkillRisk::unspecified, ""_L1 },
    { SkillRisk::unrecognized, "\x01unrecognized"_L1 },
} };

enum class BlockScalarStyle { folded, literal };

// Only the bare indicators with an optional keep or strip marker; an indentation digit is not
// recognised, so such a value stays plain text.
std::optional<BlockScalarStyle> blockScalarStyle(const QString &indicator)
{
    if (indicator == u">"_s || indicator == u">-"_s || indicator == u">+"_s)
        return BlockScalarStyle::folded;
    if (indicator == u"|"_s || indicator == u"|-"_s || indicator == u"|+"_s)
        return BlockScalarStyle::literal;
    return std::nullopt;
}

bool startsIndented(const QString &line)
{
    return line.startsWith(u' ') || line.startsWith(u'\t');
}

struct ReadValue
{
    QString text;
    qsizetype next = 0; // index of the first line not consumed
};

// The lines after a block indicator: indented or blank ones, each trimmed, so relative
// indentation is not kept.
ReadValue readBlockScalar(const QStringList &lines, qsizetype from, BlockScalarStyle style)
{
    QStringList taken;
    qsizetype index = from;
    for (; index < lines.size(); ++index) {
        const QString &line = lines[index];
        const QString trimmedLine = text::trimmedSpacesAndTabs(line);
        if (!trimmedLine.isEmpty() && !startsIndented(line))
            break;
        taken.append(trimmedLine);
    }
    while (!taken.isEmpty() && taken.last().isEmpty())
        taken.removeLast();
    const QString joined = taken.join(style == BlockScalarStyle::literal ? u"\n"_s : u" "_s);
    return { text::trimmed(joined), index };
}

// A quoted value that opens on the key line and goes on over indented lines until a piece ends
// with the opening quote. The result keeps its quotes; an unclosed one keeps its opening quote.
std::optional<ReadValue> readMultiLineQuoted(const QString &raw, const QStringList &lines, qsizetype from)
{
    if (raw.isEmpty() || (raw[0] != u'"' && raw[0] != u'\''))
        return std::nullopt;
    const QChar quote = raw[0];
    const bool open = raw.size() == 1 || !raw.endsWith(quote);
    if (!open)
        return std::nullopt;
    QStringList pieces { raw };
    qsizetype index = from;
    while (index < lines.size()) {
        const QString &line = lines[index];
        if (!startsIndented(line))
            break;
        const QString piece = text::trimmedSpacesAndTabs(line);
        pieces.append(piece);
        ++index;
        if (piece.endsWith(quote))
            break;
    }
    return ReadValue { pieces.join(u' '), index };
}

QString unquoted(const QString &value)
{
    if (value.size() > 1) {
        const QChar first = value.front();
        if ((first == u'"' || first == u'\'') && value.back() == first) {
            QString inner = value.mid(1, value.size() - 2);
            if (first == u'"')
                inner.replace(u"\\\""_s, u"\""_s);
            return inner;
        }
    }
    return value;
}

} // namespace

QString SkillRisk::rawValue() const
{
    for (const auto &[risk, raw] : riskRawValues) {
        if (risk == value)
            return QString(raw);
    }
    return {};
}

std::optional<SkillRisk> SkillRisk::fromRawValue(const QString &raw)
{
    for (const auto &[risk, rawValue] : riskRawValues) {
        if (raw == rawValue)
            return SkillRisk(risk);
    }
    return std::nullopt;
}

QList<SkillRisk> SkillRisk::allCases()
{
    return { safe, notApplicable, unknown, critical, unspecified, unrecognized };
}

bool SkillRisk::barsAutomaticInjection() const
{
    return value == critical || value == unrecognized;
}

BundledSkill BundledSkill::parse(const QString &id, const QString &markdown)
{
    BundledSkill skill { id, id, QString(), markdown, SkillRisk::unspecified };
    const QStringList lines = markdown.split(u'\n');
    if (lines.size() < 2 || text::trimmedSpacesAndTabs(lines[0]) != u"---"_s)
        return skill;

    qsizetype index = 1;
    while (index < lines.size()) {
        const QString &line = lines[index];
        if (text::trimmedSpacesAndTabs(line) == u"---"_s) {
            if (index + 1 < lines.size())
                skill.body = text::trimmed(lines.mid(index + 1).join(u'\n'));
            return skill;
        }
        ++index;
        // Indented lines only continue a key; a key we skip takes its continuations with it.
        if (startsIndented(line))
            continue;
        const qsizetype colon = line.indexOf(u':');
        if (colon < 0)
            continue;
        const QString key = text::lowercased(text::trimmedSpacesAndTabs(line.left(colon)));
        if (key != u"name"_s && key != u"description"_s && key != u"risk"_s)
            continue;
        QString value = text::trimmedSpacesAndTabs(line.mid(colon + 1));
        if (const std::optional<BlockScalarStyle> style = blockScalarStyle(value)) {
            const ReadValue block = readBlockScalar(lines, index, *style);
            value = block.text;
            index = block.next;
        } else if (const std::optional<ReadValue> quoted = readMultiLineQuoted(value, lines, index)) {
            value = quoted->text;
            index = quoted->next;
        }
        value = unquoted(value);

        if (key == u"name"_s) {
            if (!value.isEmpty())
                skill.name = value;
        } else if (key == u"description"_s) {
            skill.description = value;
        } else if (!value.isEmpty()) {
            skill.risk = SkillRisk::fromRawValue(text::lowercased(value)).value_or(SkillRisk::unrecognized);
        }
    }
    // No closing delimiter: keep what was read, and the whole text is the body.
    return skill;
}

} // namespace velmora
