// What the answer on screen leaves besides its text, forgotten with the call.

#include "AppState.h"

#include "AppState/LiveAnswer/LiveAnswer.h"
#include "AppState/Research/Research.h"

namespace velmora {

void AppState::clearAnswerMachinery()
{
    m_liveAnswer->clearTrace();
    m_research->clear();
}

} // namespace velmora
