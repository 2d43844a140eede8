#pragma once

#include <QWidget>

#include <memory>

namespace velmora::SampleMeetingDemoScenes {

// The tour's example panes over the meeting column, each alone on the canvas: the transcript
// halfway through its reveal, the notes, and the live summary.
std::unique_ptr<QWidget> transcript();
std::unique_ptr<QWidget> notes();
std::unique_ptr<QWidget> summary();

} // namespace velmora::SampleMeetingDemoScenes
