/*
 * Decides whether a prompt can be offered, by looking its id up in a requirement table and testing
 * the required keyword against those of the connected apps. connectorKeywords() gathers the
 * keywords of unmuted connectors, a Configuration holds them, and exclusion() compares. Keywords
 * are lower-cased on both sides, so matching ignores case.
 */
#include "QuickPromptResolver.h"

#include "MCP/MCPServerDescriptor.h"
#include "Models/QuickPrompt.h"
#include "Platform/Text/UnicodeText.h"

using namespace Qt::StringLiterals;

namespace velmora::QuickPromptResolver {

Exclusion Exclusion::missingConnector(const QString &keyword)
{
    return { Kind::missingConnector, keyword };
}

QString Exclusion::reason() const
{
    switch (kind) {
    case Kind::missingConnector:
        return u"Needs a connected "_s + keyword + u". Connect one in Connected apps."_s;
    }
    return {};
}

Configuration::Configuration(const QSet<QString> &connectorKeywords)
{
    // Lower-cased here as well, so callers may pass any case; exclusion() looks up a lower-cased
    // keyword and would miss a mixed-case entry.
    for (const QString &keyword : connectorKeywords)
        m_connectorKeywords.insert(text::lowercased(keyword));
}

QSet<QString> connectorKeywords(const QList<MCPServerDescriptor> &connected, const QSet<QString> &muted)
{
    QSet<QString> keywords;
    for (const MCPServerDescriptor &connector : connected) {
        if (muted.contains(connector.mutedAppID()))
            continue;
        for (const QString &keyword : connector.keywords)
            keywords.insert(text::lowercased(keyword));
    }
    return keywords;
}

const QHash<QString, Requirement> &requirements()
{
    // Built on the first call and shared afterwards, which keeps the returned reference valid.
    static const QHash<QString, Requirement> table = [] {
        QHash<QString, Requirement> rows;
        for (const QuickPrompt &prompt : QuickPrompts::all())
            rows.insert(prompt.id, Requirement {});
        return rows;
    }();
    return table;
}

std::optional<Exclusion> exclusion(
    const QString &promptID, const Configuration &configuration, const QHash<QString, Requirement> &table)
{
    const auto it = table.constFind(promptID);
    // An id the table does not know counts as available, just like a row without a keyword.
    if (it == table.constEnd() || !it->connectorKeyword)
        return std::nullopt;
    if (configuration.connectorKeywords().contains(text::lowercased(*it->connectorKeyword)))
        return std::nullopt;
    return Exclusion::missingConnector(*it->connectorKeyword);
}

} // namespace velmora::QuickPromptResolver
