#pragma once

#include "Models/RecordingContext.h"

#include <QStringList>

#include <qcoro/qcorotask.h>

#include <memory>

namespace velmora {

class TaskContext;
class WindowListProvider;

namespace RecordingContextDetector {

// Reads the on-screen windows of other applications on the main thread and infers from them,
// with `additionalTitles` in front of the window titles. A window list that cannot be had is not
// reported: the guess is made from the additional titles alone. Only a cancellation escapes.
QCoro::Task<RecordingContextKind> inferVisibleContext(TaskContext context, QStringList additionalTitles);
// The same with the given window list instead of the installed one.
QCoro::Task<RecordingContextKind> inferVisibleContext(
    TaskContext context, QStringList additionalTitles, std::shared_ptr<WindowListProvider> windows);

} // namespace RecordingContextDetector

} // namespace velmora
