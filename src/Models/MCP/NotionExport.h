#pragma once

#include "MCPTool.h"

#include <QJsonObject>
#include <QString>

#include <optional>

namespace velmora {

// The arguments of the notes connector's page-creating tool for one page of markdown.
namespace NotionExport {

// {"pages": [{"properties": {"title": title}, "content": content}]} for a tool that takes
// "pages"; none for any other schema.
std::optional<QJsonObject> arguments(const QString &title, const QString &content, const MCPTool &tool);

} // namespace NotionExport

} // namespace velmora
