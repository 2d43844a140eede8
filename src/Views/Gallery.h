#pragma once

#include <QString>

#include <memory>

class QWidget;

namespace velmora {

// Every design token and shared control in one widget, as a user sees them.
std::unique_ptr<QWidget> makeGallery();

// `brindove --gallery`: the gallery in a light and a dark window side by side.
void showGalleryWindows();

// Renders the gallery, and each main view, in light and dark to `<name>-<scheme>.png` files in
// `folder`. Returns the files written; on a failure, none past it and `error` says why.
QStringList renderScreenshots(const QString &folder, QString *error);

} // namespace velmora
