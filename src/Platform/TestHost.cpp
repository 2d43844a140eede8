#include "TestHost.h"

#include <QtGlobal>

namespace velmora::TestHost {

bool isActive()
{
    static const bool underTest = qEnvironmentVariableIsSet("VELMORA_UNDER_TEST");
    return underTest;
}

} // namespace velmora::TestHost
