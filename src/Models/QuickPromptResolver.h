#pragma once

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

#include <optional>

namespace velmora {

struct MCPServerDescriptor;

// Whether a quick prompt is available given the user's connected apps, and why not.
namespace QuickPromptResolver {

// What one prompt needs: a keyword one of the connected apps must offer, or nothing.
struct Requirement
{
    std::optional<QString> connectorKeyword;

    bool operator==(const Requirement &) const = default;
};

// Why a prompt is unavailable.
struct Exclusion
{
    enum class Kind {
        missingConnector,
    };
    Kind kind = Kind::missingConnector;
    // The required keyword as the requirement wrote it.
    QString keyword;

    static Exclusion missingConnector(const QString &keyword);
    // The sentence shown in place of the chip's explanation.
    QString reason() const;

    bool operator==(const Exclusion &) const = default;
};

// What the user has: the keywords of the connected apps, kept lower-cased.
class Configuration final
{
public:
    explicit Configuration(const QSet<QString> &connectorKeywords = {});
    const QSet<QString> &connectorKeywords() const { return m_connectorKeywords; }

private:
    QSet<QString> m_connectorKeywords;
};

// The lower-cased keywords of the connected connectors, skipping those whose "mcp:" id is muted.
QSet<QString> connectorKeywords(const QList<MCPServerDescriptor> &connected, const QSet<QString> &muted);
// The built-in table: every built-in prompt, none of which needs a connector.
const QHash<QString, Requirement> &requirements();
// None when the prompt is available under `table`.
std::optional<Exclusion> exclusion(
    const QString &promptID, const Configuration &configuration, const QHash<QString, Requirement> &table);

} // namespace QuickPromptResolver

} // namespace velmora
