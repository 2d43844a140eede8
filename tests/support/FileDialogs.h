#pragma once

#include <QString>
#include <QStringList>

class QFileDialog;

namespace velmora::test {

// Picks files in Qt's own dialog as a user does: puts their names into the file name field of the
// dialog's `folder` and presses Return. False (with a test failure) when the dialog is not
// Qt's own or did not close accepted.
bool acceptFiles(QFileDialog *dialog, const QString &folder, const QStringList &names);

// The glob patterns of a name filter ("Title (*.a *.b)" gives *.a and *.b).
QStringList patternsOf(const QString &nameFilter);

} // namespace velmora::test
