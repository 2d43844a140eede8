#pragma once

#include <QWidget>

#include <memory>

namespace velmora::SpeechPackScenes {

// The settings' local speech pack section in each of its pack's states: not downloaded yet, half
// way through its download, a download that failed, and downloaded.
std::unique_ptr<QWidget> missing();
std::unique_ptr<QWidget> downloading();
std::unique_ptr<QWidget> failed();
std::unique_ptr<QWidget> ready();

} // namespace velmora::SpeechPackScenes
