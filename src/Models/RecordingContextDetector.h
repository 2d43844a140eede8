#pragma once

#include "Models/RecordingContext.h"

#include <QStringList>

#include <qcoro/qcorotask.h>

#include <memory>

// Guesses what is being recorded from what is on screen: a video course in a browser tab, a
// podcast app, a webinar window, or, most often, a meeting.
namespace velmora {

class TaskContext;
class WindowListProvider;

namespace RecordingContextDetector {

// A fixed keyword cascade over the window titles and the owning applications' identities
// (`bundleIdentifiers`: desktop-file ids or binary names here) and names. Pure.
RecordingContextKind infer(
    const QStringList &windowTitles, const QStringList &bundleIdentifiers, const QStringList &applicationNames);

// Reads the on-screen windows of other applications on the main thread and infers from them,
// with `additionalTitles` in front of the window titles. A window list that cannot be had is not
// reported: the guess is made from the additional titles alone. Only a cancellation escapes.
QCoro::Task<RecordingContextKind> inferVisibleContext(TaskContext context, QStringList additionalTitles);
// The same with the given window list instead of the installed one.
QCoro::Task<RecordingContextKind> inferVisibleContext(
    TaskContext context, QStringList additionalTitles, std::shared_ptr<WindowListProvider> windows);

} // namespace RecordingContextDetector

} // namespace velmora
