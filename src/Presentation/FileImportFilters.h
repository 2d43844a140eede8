#pragma once

#include <QStringList>

namespace velmora {

// The name filters of the pickers that add documents to a call, in a file dialog's form
// ("Title (*.a *.b)"): every kind the importer reads or explains, together, first, so a picker
// opens showing all of them; then one family per filter; then every file.
namespace FileImportFilters {

QStringList nameFilters();

} // namespace FileImportFilters

} // namespace velmora
