#pragma once

#include "support/RequiredPeers.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

namespace velmora::test {

// One input file of a conversion: its name (whose extension tells the office suite what it is)
// and its bytes.
struct OfficeSource
{
    QString fileName;
    QByteArray bytes;
};

// Office documents made by a real office suite: LibreOffice run headless, with a private profile
// so parallel tests never share one. A conversion launches the suite once for all its sources,
// and its results are cached by content under the build's test cache, so a suite whose tests run
// as separate processes still converts once.
class OfficeConverter final
{
public:
    // True when soffice is on the PATH (scripts/install-deps installs it).
    static bool available();
    // The paths of the converted files, in the order of `sources`; empty (with `error` set) on
    // failure. `format` is what soffice's --convert-to takes ("xlsx", "docx", "pdf",
    // "txt:Text"); `inputFilter`, when given, is its --infilter ("CSV:44,34,76,1").
    static QStringList convert(const QList<OfficeSource> &sources, const QString &format,
        const QString &inputFilter = {}, QString *error = nullptr);
};

} // namespace velmora::test

// Skips the calling test when LibreOffice is missing (fails it under CI).
#define VELMORA_REQUIRE_OFFICE()                                                                                       \
    do {                                                                                                               \
        if (!::velmora::test::OfficeConverter::available())                                                            \
            VELMORA_SKIP_OR_FAIL("LibreOffice (soffice) is needed for Office fixtures: run scripts/install-deps");     \
    } while (false)
