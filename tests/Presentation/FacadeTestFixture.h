#pragma once

#include "AppState/AppState.h"
#include "AppState/StoreTestSeam.h"
#include "support/TempHome.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

namespace velmora::test {

// A store over a fresh settings folder and, when given, one facade over it. `turn()` runs the
// event loop once: what a store operation changed reaches the facade there, never before.
template<typename Facade = void> class FacadeTest : public testing::Test
{
protected:
    static void turn() { QCoreApplication::processEvents(); }

    TempHome home;
    AppState store { AppStateDependencies {} };
    Facade facade { store };
};

template<> class FacadeTest<void> : public testing::Test
{
protected:
    static void turn() { QCoreApplication::processEvents(); }

    TempHome home;
    AppState store { AppStateDependencies {} };
};

// Two in-place edits of a transcript line that generated edit sequences use: a speaker rename, and
// a rewrite that keeps the text's length (which a view comparing lengths would miss).
inline void renameLine(AppState &store, qsizetype row, const QString &name)
{
    appstate::StoreTestSeam::replaceLine(store, row, store.transcript.value().at(row).replacingSpeaker(name));
}
inline void rewriteLineKeepingItsLength(AppState &store, qsizetype row)
{
    QString text = store.transcript.value().at(row).text();
    text[0] = text.at(0) == u'x' ? u'y' : u'x';
    appstate::StoreTestSeam::replaceLine(store, row, store.transcript.value().at(row).replacingText(text));
}

} // namespace velmora::test
