/*
 * Takes over a sample call by moving it into the session.
 */
#include "Onboarding/ExampleSession.h"

namespace velmora {

ExampleSession::ExampleSession(TourSampleCall call, QObject *parent)
    : QObject(parent)
    , m_call(std::move(call))
{ }

ExampleSession::~ExampleSession() = default;

} // namespace velmora
