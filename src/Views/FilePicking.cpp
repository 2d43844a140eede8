#include "FilePicking.h"

#include "Presentation/ComposerFacade.h"

#include <QFileDialog>

namespace velmora {

void onFilesPicked(QFileDialog *dialog, QObject *receiver, std::function<void(const QList<QUrl> &)> picked)
{
    QObject::connect(
        dialog, &QDialog::accepted, receiver, [dialog, picked = std::move(picked)] { picked(dialog->selectedUrls()); });
}

void offerContextFileTypes(QFileDialog *dialog)
{
    // The titles alone: the first filter names some seventy patterns.
    dialog->setOption(QFileDialog::HideNameFilterDetails);
    dialog->setNameFilters(ComposerFacade::fileImportFilters());
}

} // namespace velmora
