#include "MCPServerDescriptor.h"

using namespace Qt::StringLiterals;

namespace velmora {

QString MCPServerDescriptor::mutedAppID() const
{
    return u"mcp:"_s + id;
}

} // namespace velmora
