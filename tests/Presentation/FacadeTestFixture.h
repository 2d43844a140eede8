#pragma once

#include "AppState/AppState.h"
#include "AppState/StoreTestSeam.h"
#include "support/TempHome.h"

#include <QCoreApplication>
#include <QMetaProperty>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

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

// Counts every announcement of a facade's own properties from here on: the notify signals of all
// the properties its class declares.
class Announcements final
{
public:
    explicit Announcements(QObject &facade)
    {
        const QMetaObject &meta = *facade.metaObject();
        for (int index = meta.propertyOffset(); index < meta.propertyCount(); ++index)
            m_spies.push_back(std::make_unique<QSignalSpy>(&facade, meta.property(index).notifySignal()));
    }
    qsizetype count() const
    {
        qsizetype count = 0;
        for (const auto &spy : m_spies)
            count += spy->count();
        return count;
    }

private:
    std::vector<std::unique_ptr<QSignalSpy>> m_spies;
};

// Two in-place edits of a transcript line that generated edit sequences use: a speaker rename, and
// a rewrite that keeps the text's length (which a view comparing lengths would miss).
inline void renameLine(AppState &store, qsizetype row, const QString &name)
{
    appstate::StoreTestSeam::replaceLine(
        store, row, store.recordingState().transcript.value().at(row).replacingSpeaker(name));
}
inline void rewriteLineKeepingItsLength(AppState &store, qsizetype row)
{
    QString text = store.recordingState().transcript.value().at(row).text();
    text[0] = text.at(0) == u'x' ? u'y' : u'x';
    appstate::StoreTestSeam::replaceLine(
        store, row, store.recordingState().transcript.value().at(row).replacingText(text));
}

} // namespace velmora::test
