#pragma once

#include "Platform/Async/TaskContext.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

namespace velmora {

// The backend authorization of one recording, shared by the routes that send its audio to the
// backend (the cloud stream's grant and the backend upload engine). The store builds it from the
// recording's account session.
struct ManagedAudioAuthorization
{
    // The bearer token to present to the backend; absent when there is none.
    std::function<QCoro::Task<std::optional<QString>>(TaskContext)> tokenProvider;
    // Whether this authorization still belongs to the current account context.
    std::function<QCoro::Task<bool>(TaskContext)> currentValidator;

    // The trimmed token, only while the authorization is current before and after reading it.
    QCoro::Task<std::optional<QString>> accessTokenIfCurrent(TaskContext context) const;
};

} // namespace velmora
