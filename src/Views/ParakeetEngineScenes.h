#pragma once

#include <QWidget>

#include <memory>

namespace velmora::ParakeetEngineScenes {

// The settings' Parakeet engine section with its model not downloaded yet, part way through its
// download, after a failed download, and downloaded.
std::unique_ptr<QWidget> missing();
std::unique_ptr<QWidget> downloading();
std::unique_ptr<QWidget> failed();
std::unique_ptr<QWidget> ready();

} // namespace velmora::ParakeetEngineScenes
