#pragma once

#include <QString>

namespace velmora::test {

// The app as built beside these tests, by its absolute path.
QString brindoveBinary();

} // namespace velmora::test
