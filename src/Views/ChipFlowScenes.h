#pragma once

#include <QWidget>

#include <memory>

namespace velmora {

// Screenshot scene of a chip row laid out by the chip flow, wide and narrow (condensed).
std::unique_ptr<QWidget> chipFlowScene();

} // namespace velmora
