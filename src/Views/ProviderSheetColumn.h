#pragma once

#include <QString>

class QDialog;
class QVBoxLayout;

namespace velmora {

// The column of a per-call provider settings sheet: its title, then the explanation, with the
// sheets' padding and row spacing.
QVBoxLayout *providerSheetColumn(QDialog *sheet, const QString &title, const QString &explanation);

} // namespace velmora
