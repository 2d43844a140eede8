#pragma once

#include <QList>
#include <QUrl>

#include <functional>

class QFileDialog;
class QObject;

namespace velmora {

// Runs `picked` with what the user chose once `dialog` is accepted, for as long as `receiver`
// lives. Qt's own dialog (the one shown without a platform theme) never emits urlsSelected, only
// native ones do; every dialog emits accepted, and selectedUrls() then holds the choice.
void onFilesPicked(QFileDialog *dialog, QObject *receiver, std::function<void(const QList<QUrl> &)> picked);

// Sets the dialog's filters to the documents a call can take: all of them together first, one
// family per filter, then every file.
void offerContextFileTypes(QFileDialog *dialog);

} // namespace velmora
