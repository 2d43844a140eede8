#pragma once

// A gateway that streams a fixed answer at a steady pace: every millisecond it hands the store
// the next `perTick` of its `deltaCount` deltas, each made by `piece` from its index.
#include "AI/LLMGateway.h"
#include "Platform/Async.h"

#include <chrono>
#include <functional>

class PacedGateway final : public velmora::LLMGateway
{
public:
    PacedGateway(int deltaCount, int perTick, std::function<QString(int)> piece)
        : m_deltaCount(deltaCount)
        , m_perTick(perTick)
        , m_piece(std::move(piece))
    { }

    using velmora::LLMGateway::streamChat;
    QCoro::Task<QString> streamChat(velmora::TaskContext context, QString, QString, velmora::ImageList,
        velmora::LLMModel, std::optional<int>, velmora::DeltaHandler onDelta) override
    {
        QString whole;
        for (int sent = 0; sent < m_deltaCount; sent += m_perTick) {
            co_await velmora::systemSleeper().sleep(context, std::chrono::milliseconds(1));
            for (int i = 0; i < m_perTick; ++i) {
                const QString piece = m_piece(sent + i);
                whole += piece;
                onDelta(piece);
            }
        }
        co_return whole;
    }

private:
    int m_deltaCount;
    int m_perTick;
    std::function<QString(int)> m_piece;
};
