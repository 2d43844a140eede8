#include "NotionExport.h"

#include <QJsonArray>

using namespace Qt::StringLiterals;

namespace velmora::NotionExport {

std::optional<QJsonObject> arguments(const QString &title, const QString &content, const MCPTool &tool)
{
    if (!tool.hasArgument(u"pages"_s))
        return std::nullopt;
    const QJsonObject page { { u"properties"_s, QJsonObject { { u"title"_s, title } } }, { u"content"_s, content } };
    return QJsonObject { { u"pages"_s, QJsonArray { page } } };
}

} // namespace velmora::NotionExport
