#pragma once

#include "Models/RecordingContext.h"

#include <QStringList>

// Guesses what is being recorded from what is on screen: a video course in a browser tab, a
// podcast app, a webinar window, or, most often, a meeting. The rules only; detection reads the
// window list.
namespace velmora {

namespace RecordingContextDetector {

// A fixed keyword cascade over the window titles and the owning applications' identities
// (`bundleIdentifiers`: desktop-file ids or binary names here) and names. Pure.
RecordingContextKind infer(
    const QStringList &windowTitles, const QStringList &bundleIdentifiers, const QStringList &applicationNames);

} // namespace RecordingContextDetector

} // namespace velmora
