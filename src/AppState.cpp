#include "AppState.h"

#include <QtGlobal>

namespace velmora {

AppState::AppState(AppStateDependencies dependencies, QObject *parent)
    : QObject(parent)
{
    Q_UNUSED(dependencies);
    installRecordingObservers();
}

AppState::~AppState() = default;

bool AppState::isUnderTest()
{
    static const bool underTest = qEnvironmentVariableIsSet("VELMORA_UNDER_TEST");
    return underTest;
}

} // namespace velmora
