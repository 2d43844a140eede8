#include "Collation.h"

#include "Platform/Text/UnicodeText.h"

#include <QCollator>
#include <QLocale>

namespace velmora::text {

namespace {

// QCollator is reentrant but not thread-safe, and building one opens the locale's tables: one per
// thread, made on first use.
const QCollator &collator()
{
    thread_local const QCollator instance = [] {
        QLocale locale = QLocale::system();
        // The C locale compares code units, without numeric or case-blind modes.
        if (locale.language() == QLocale::C)
            locale = QLocale(QLocale::English, QLocale::UnitedStates);
        QCollator made(locale);
        made.setNumericMode(true);
        made.setCaseSensitivity(Qt::CaseInsensitive);
        made.setIgnorePunctuation(false);
        return made;
    }();
    return instance;
}

} // namespace

int localizedStandardCompare(const QString &a, const QString &b)
{
    if (const int order = collator().compare(a, b); order != 0)
        return order < 0 ? -1 : 1;
    return compareByScalars(a, b);
}

} // namespace velmora::text
