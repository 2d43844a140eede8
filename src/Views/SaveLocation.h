#pragma once

#include <QString>

class QWidget;

namespace velmora {

// Asks where to save a download, proposing `proposedName`; an empty path when the user cancels.
// `filter` is the dialog's name filter and `suffix` the one added to a name typed without it.
QString askSaveLocation(
    QWidget *parent, const QString &title, const QString &filter, const QString &suffix, const QString &proposedName);

} // namespace velmora
