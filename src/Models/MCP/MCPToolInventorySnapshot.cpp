/*
 * Gathers what is known of each connector's tools into a snapshot and writes it as JSON.
 * `assemble` sorts the connectors by id, works out their status and, where a finished listing is
 * cached, projects its tools into name order, encodes them and hashes those bytes. `encoded` then
 * lays out the document by hand and puts the same tool bytes into it, so a provider's hash can be
 * checked against its exported "tools" text. Sorting and hand-kept key order make equal inputs
 * give equal output, so changing any order or escape here changes the hashes or the export.
 */
#include "MCPToolInventorySnapshot.h"

#include "Models/Coding/JsonCoding.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

// Names compare by their Unicode scalars in NFC: for UTF-8 that is byte order.
QByteArray scalarKey(const QString &text)
{
    // Composed and decomposed forms of an accented letter get the same key. UTF-16 order would
    // differ: a surrogate pair sorts before U+FFFD there, while its UTF-8 bytes sort after.
    return text.normalized(QString::NormalizationForm_C).toUtf8();
}

// A JSON string: quotes, backslashes and control characters escaped, the rest as UTF-8.
void appendQuoted(QByteArray &out, const QString &text)
{
    static const char hex[] = "0123456789abcdef";
    const QByteArray utf8 = text.toUtf8();
    out.reserve(out.size() + utf8.size() + 2);
    out += '"';
    // Walking bytes is enough: in UTF-8 the bytes of a multi-byte character are all 0x80 or
    // higher, so none can look like a quote, a backslash or a control character.
    for (const char byte : utf8) {
        // Unsigned, because where char is signed those high bytes would be negative and fall under
        // the 0x20 test below.
        const auto code = static_cast<unsigned char>(byte);
        if (byte == '"' || byte == '\\') {
            out += '\\';
            out += byte;
        } else if (code < 0x20) {
            out += "\\u00";
            out += hex[code >> 4];
            out += hex[code & 0xf];
        } else {
            out += byte;
        }
    }
    out += '"';
}

QByteArray quoted(const QString &text)
{
    QByteArray out;
    appendQuoted(out, text);
    return out;
}

QByteArray compactJSON(const QJsonValue &value)
{
    if (value.isObject())
        return QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact);
    if (value.isArray())
        return QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact);
    // A JSON document holds only an object or an array at its top, so a scalar is wrapped in a
    // one-element array and the brackets are cut off: true is written as [true] and returned as
    // true.
    const QByteArray wrapped = QJsonDocument(QJsonArray { value }).toJson(QJsonDocument::Compact);
    return wrapped.mid(1, wrapped.size() - 2);
}

// One tool's compact JSON, members in ascending key order, written straight out: building a
// JSON object per tool first would double the cost of the export.
void appendTool(QByteArray &out, const MCPToolInventorySnapshot::ToolMetadata &tool)
{
    // Members in ascending key order.
    out += "{\"annotations\":{";
    // Tracks whether a comma is due, since any of the hints may be missing. An absent hint is left
    // out, not written as false, so the two give different bytes and a different hash.
    bool first = true;
    const auto flag = [&](const char *key, const std::optional<bool> &value) {
        if (!value)
            return;
        out += first ? "\"" : ",\"";
        first = false;
        out += key;
        out += *value ? "\":true" : "\":false";
    };
    flag("destructiveHint", tool.annotations.destructiveHint);
    flag("idempotentHint", tool.annotations.idempotentHint);
    flag("openWorldHint", tool.annotations.openWorldHint);
    flag("readOnlyHint", tool.annotations.readOnlyHint);
    // Last in key order, so `first` need not be updated after it.
    if (tool.annotations.title) {
        out += first ? "\"title\":" : ",\"title\":";
        appendQuoted(out, *tool.annotations.title);
    }
    // The annotations object is written even when empty, so each later member can start with a
    // comma without checking.
    out += '}';
    if (tool.description) {
        out += ",\"description\":";
        appendQuoted(out, *tool.description);
    }
    out += ",\"inputSchema\":";
    out += compactJSON(tool.inputSchema);
    out += ",\"name\":";
    appendQuoted(out, tool.name);
    if (tool.outputSchema) {
        out += ",\"outputSchema\":";
        out += compactJSON(*tool.outputSchema);
    }
    if (tool.title) {
        out += ",\"title\":";
        appendQuoted(out, *tool.title);
    }
    out += '}';
}

QString connectionStatusOf(MCPToolInventorySnapshot::ConnectionState state)
{
    using State = MCPToolInventorySnapshot::ConnectionState;
    switch (state) {
    case State::connected:
        return u"connected"_s;
    case State::failed:
        return u"failed"_s;
    case State::disconnected:
        return u"disconnected"_s;
    case State::connecting:
        return u"connecting"_s;
    case State::disconnecting:
        return u"disconnecting"_s;
    }
    // Reached only by a value outside the enumerators.
    return u"disconnected"_s;
}

// A pretty-printed object whose members are written in the order given (sorted by the caller).
class PrettyObject
{
public:
    // `depth` is the nesting level of the object's own braces, at four spaces a level; members sit
    // one level deeper. The caller indents the opening brace itself.
    explicit PrettyObject(int depth)
        : m_depth(depth)
    { }
    void member(const char *key, const QByteArray &json)
    {
        // The first member also opens the brace. Key and value go in as they are: the key must
        // need no escaping and `json` must already be encoded, and indented if it spans lines.
        m_text += QByteArray(m_empty ? "{\n" : ",\n") + indent(m_depth + 1) + '"' + key + "\": " + json;
        m_empty = false;
    }
    QByteArray finish() const
    {
        // With no member added, `m_text` has no opening brace yet, so both are written here.
        if (m_empty)
            return QByteArray("{\n") + indent(m_depth) + '}';
        return m_text + '\n' + indent(m_depth) + '}';
    }
    static QByteArray indent(int depth) { return QByteArray(depth * 4, ' '); }

private:
    int m_depth;
    QByteArray m_text;
    bool m_empty = true;
};

} // namespace

// Insertion order does not matter, as QJsonObject keeps its keys sorted. Absent hints are left
// out, as in `appendTool`.
QJsonObject MCPToolInventorySnapshot::Annotations::toJson() const
{
    QJsonObject object;
    if (title)
        object.insert(u"title"_s, *title);
    if (readOnlyHint)
        object.insert(u"readOnlyHint"_s, *readOnlyHint);
    if (destructiveHint)
        object.insert(u"destructiveHint"_s, *destructiveHint);
    if (idempotentHint)
        object.insert(u"idempotentHint"_s, *idempotentHint);
    if (openWorldHint)
        object.insert(u"openWorldHint"_s, *openWorldHint);
    return object;
}

// Holds the same members as the text `appendTool` writes, so a field added to one belongs in the
// other.
QJsonObject MCPToolInventorySnapshot::ToolMetadata::toJson() const
{
    QJsonObject object { { u"name"_s, name }, { u"inputSchema"_s, inputSchema },
        { u"annotations"_s, annotations.toJson() } };
    if (title)
        object.insert(u"title"_s, *title);
    if (description)
        object.insert(u"description"_s, *description);
    if (outputSchema)
        object.insert(u"outputSchema"_s, *outputSchema);
    return object;
}

QList<MCPToolInventorySnapshot::ToolMetadata> MCPToolInventorySnapshot::projectedTools(const QList<MCPTool> &tools)
{
    // Each name is normalized once, not at every comparison. The pointers refer into `tools`,
    // which outlives this list.
    QList<std::pair<QByteArray, const MCPTool *>> sorted;
    sorted.reserve(tools.size());
    for (const MCPTool &tool : tools)
        sorted.append({ scalarKey(tool.name), &tool });
    // Stable, so tools whose names share a key keep the order they were listed in.
    std::stable_sort(sorted.begin(), sorted.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    QList<ToolMetadata> projected;
    projected.reserve(sorted.size());
    for (const auto &[key, tool] : sorted) {
        projected.append({ tool->name, tool->title, tool->description, tool->inputSchema, tool->outputSchema,
            { tool->annotationTitle, tool->readOnlyHint, tool->destructiveHint, tool->idempotentHint,
                tool->openWorldHint } });
    }
    return projected;
}

// Writes the tools in the order given; sorting is the work of `projectedTools`, and another order
// gives another hash.
QByteArray MCPToolInventorySnapshot::encodedTools(const QList<ToolMetadata> &tools)
{
    QByteArray out = "[";
    for (qsizetype i = 0; i < tools.size(); ++i) {
        if (i > 0)
            out += ',';
        appendTool(out, tools.at(i));
    }
    out += ']';
    return out;
}

QString MCPToolInventorySnapshot::schemaHash(const QList<ToolMetadata> &tools)
{
    return QString::fromLatin1(QCryptographicHash::hash(encodedTools(tools), QCryptographicHash::Sha256).toHex());
}

MCPToolInventorySnapshot MCPToolInventorySnapshot::assemble(const Inputs &inputs, const QDateTime &capturedAt)
{
    QList<ConnectorCatalogEntry> rows = ConnectorCatalogEntry::inventory(inputs.servers);
    // Compares UTF-8 bytes, so the order depends on no locale; unlike tool names, ids are not
    // normalized.
    std::stable_sort(rows.begin(), rows.end(), [](const ConnectorCatalogEntry &a, const ConnectorCatalogEntry &b) {
        return a.descriptor.id.toUtf8() < b.descriptor.id.toUtf8();
    });
    MCPToolInventorySnapshot snapshot;
    snapshot.capturedAt = capturedAt;
    for (const ConnectorCatalogEntry &row : std::as_const(rows)) {
        const QString &id = row.descriptor.id;
        Provider provider;
        provider.id = id;
        provider.name = row.descriptor.name;
        // A connector without a configured server gets no counts, tools or hash, whatever the
        // inputs hold under its id.
        if (!row.configuredServer) {
            provider.connectionStatus = u"unavailable"_s;
            provider.discoveryStatus = u"unavailable"_s;
            snapshot.providers.append(provider);
            continue;
        }
        const auto state = inputs.states.constFind(id);
        // A server with no recorded state counts as disconnected.
        provider.connectionStatus = state == inputs.states.cend() ? u"disconnected"_s : connectionStatusOf(*state);
        const auto progress = inputs.toolDiscoveryProgress.constFind(id);
        const bool discovered = progress != inputs.toolDiscoveryProgress.cend();
        if (discovered) {
            provider.pagesObserved = progress->pagesObserved;
            provider.toolsObserved = progress->toolsObserved;
        }
        // A cached listing is used only while connected and when no discovery is recorded or it
        // has finished. With 2 pages and 40 tools observed so far, the provider reports those
        // counts and "partial" but no tools. `progress` is read only when `discovered` is true, as
        // it otherwise points past the end.
        if (provider.connectionStatus == u"connected"_s && (!discovered || progress->isComplete)) {
            if (const auto cached = inputs.toolCache.constFind(id); cached != inputs.toolCache.cend()) {
                // An empty cached list still sets `tools`: it encodes as "[]", counts 0 and is
                // reported as complete, unlike a server with no cache entry.
                QList<ToolMetadata> tools = projectedTools(*cached);
                // Kept so that the hash below and the later export use the same bytes without
                // encoding twice.
                provider.encodedTools = encodedTools(tools);
                provider.schemaHash = QString::fromLatin1(
                    QCryptographicHash::hash(provider.encodedTools, QCryptographicHash::Sha256).toHex());
                provider.cachedToolCount = int(cached->size());
                provider.tools = std::move(tools);
                if (const auto completed = inputs.toolDiscoveryCompletedAt.constFind(id);
                    completed != inputs.toolDiscoveryCompletedAt.cend())
                    provider.discoveredAt = *completed;
            }
        }
        // The order decides: connecting wins over recorded progress, and `tools` is set only by
        // the branch above. Any other recorded progress gives "partial", even a finished one whose
        // server is disconnected or has no cache entry.
        if (provider.connectionStatus == u"connecting"_s)
            provider.discoveryStatus = u"in_progress"_s;
        else if (provider.tools)
            provider.discoveryStatus = u"complete"_s;
        else if (discovered)
            provider.discoveryStatus = u"partial"_s;
        else
            provider.discoveryStatus = u"not_discovered"_s;
        snapshot.providers.append(provider);
    }
    return snapshot;
}

QByteArray MCPToolInventorySnapshot::encoded() const
{
    const auto date = [](const QDateTime &value) { return quoted(json::iso8601(value)); };
    QByteArray providersText = "[";
    for (qsizetype i = 0; i < providers.size(); ++i) {
        const Provider &provider = providers.at(i);
        // Members in ascending key order.
        PrettyObject object(2);
        if (provider.cachedToolCount)
            object.member("cachedToolCount", QByteArray::number(*provider.cachedToolCount));
        object.member("connectionStatus", quoted(provider.connectionStatus));
        if (provider.discoveredAt)
            object.member("discoveredAt", date(*provider.discoveredAt));
        object.member("discoveryStatus", quoted(provider.discoveryStatus));
        object.member("id", quoted(provider.id));
        object.member("name", quoted(provider.name));
        if (provider.pagesObserved)
            object.member("pagesObserved", QByteArray::number(*provider.pagesObserved));
        if (provider.schemaHash)
            object.member("schemaHash", quoted(*provider.schemaHash));
        // Bytes kept by `assemble` are reused; empty bytes mean a provider filled some other way,
        // as even an empty list encodes to "[]". The tools stay compact inside the indented
        // document, so they match what was hashed.
        if (provider.tools)
            object.member(
                "tools", provider.encodedTools.isEmpty() ? encodedTools(*provider.tools) : provider.encodedTools);
        if (provider.toolsObserved)
            object.member("toolsObserved", QByteArray::number(*provider.toolsObserved));
        // Array items sit at level 2, eight spaces in, matching the depth given to `object`, whose
        // members land at twelve.
        providersText += QByteArray(i == 0 ? "\n" : ",\n") + PrettyObject::indent(2) + object.finish();
    }
    // An empty list closes at once as "[]"; otherwise the bracket goes on its own line, level with
    // the "providers" key.
    providersText += providers.isEmpty() ? QByteArray("]") : QByteArray("\n") + PrettyObject::indent(1) + ']';
    PrettyObject document(0);
    document.member("capturedAt", date(capturedAt));
    document.member("completenessScope", quoted(u"advertised_tools_list"_s));
    // Passed without `quoted`, so it is written as a number.
    document.member("formatVersion", "1");
    document.member("innerOperationCatalogStatus", quoted(u"not_inspected"_s));
    document.member("providers", providersText);
    document.member("source", quoted(u"current_app_tool_cache"_s));
    return document.finish() + '\n';
}

} // namespace velmora
