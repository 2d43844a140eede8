#pragma once

#include "Platform/Async/Errors.h"
#include "Platform/Async/TaskContext.h"

#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

namespace velmora {

// The speech model on disk is there but cannot be used (its loader refused it): no retry helps,
// another engine has to serve. The message says why.
class GraniteModelRefusedError final : public Error
{
public:
    using Error::Error;
    QString userMessage() const override;
};

// What the Granite live engine needs of the models' owner. Implementations run one call at a
// time (actors).
class GraniteSpeechBackend
{
public:
    virtual ~GraniteSpeechBackend();
    // The recognised text of 16 kHz float samples, without punctuation restoration.
    virtual QCoro::Task<QString> transcribeRaw(TaskContext context, QList<float> samples) = 0;
    // The text with punctuation and casing restored.
    virtual QCoro::Task<QString> punctuate(TaskContext context, QString text) = 0;
    // Loads both models ahead of use; only logs a failure.
    virtual QCoro::Task<void> warmUp(TaskContext context) = 0;
};

} // namespace velmora
