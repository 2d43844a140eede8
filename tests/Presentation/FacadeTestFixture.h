#pragma once

#include "AppState/AppState.h"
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

} // namespace velmora::test
