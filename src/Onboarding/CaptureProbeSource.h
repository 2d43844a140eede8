#pragma once

#include "Platform/Async/TaskContext.h"

#include <QtGlobal>

#include <qcoro/qcorotask.h>

#include <functional>
#include <vector>

namespace velmora {

struct AudioBuffer;

// One track the capture check listens to. Levels (0 ... 1, one per 4,096-frame block) arrive on
// whatever thread the capture delivers on; the check only ever hops them to the main thread.
class CaptureProbeSource
{
public:
    using LevelHandler = std::function<void(double level)>;

    virtual ~CaptureProbeSource() = default;
    // Resumes once capture runs; throws when it cannot start.
    virtual QCoro::Task<void> start(TaskContext context, LevelHandler onLevel) = 0;
    // Safe after a failed start.
    virtual QCoro::Task<void> stop(TaskContext context) = 0;
};

// Cuts a capture's buffers, whatever their size (servers deliver fragments of a few
// milliseconds or whole blocks), into blocks of 4,096 frames of the first channel and gives the
// level of each full block. Used on one capture thread at a time.
class ProbeLevelBlocks final
{
public:
    static constexpr qsizetype kBlockFrames = 4096;

    explicit ProbeLevelBlocks(CaptureProbeSource::LevelHandler onLevel);
    void append(const AudioBuffer &buffer);

private:
    CaptureProbeSource::LevelHandler m_onLevel;
    std::vector<float> m_block;
    qsizetype m_fill = 0;
    double m_sampleRate = 0;
};

} // namespace velmora
