#pragma once

#include "Models/AI/LiveSummaryBriefing.h"

#include <QWidget>

namespace velmora {

// The words heard in the call behind a statement, beside a thin accent bar; drawn even when empty.
class LiveSummaryEvidence final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(LiveSummaryEvidence)

public:
    explicit LiveSummaryEvidence(const QString &quote, QWidget *parent = nullptr);
    ~LiveSummaryEvidence() override;
};

// One line of "what changed" or "why it matters" over its evidence.
class LiveSummaryRow final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(LiveSummaryRow)

public:
    explicit LiveSummaryRow(const LiveSummaryItem &item, QWidget *parent = nullptr);
    ~LiveSummaryRow() override;
};

// The suggested next move: its text, its rationale when there is one, and its evidence, on a card.
class LiveSummaryActionCard final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(LiveSummaryActionCard)

public:
    explicit LiveSummaryActionCard(const LiveSummaryAction &action, QWidget *parent = nullptr);
    ~LiveSummaryActionCard() override;
};

// The coaching note, always marked as meant for the user alone, on a sunken card.
class LiveSummaryCoachingCard final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(LiveSummaryCoachingCard)

public:
    explicit LiveSummaryCoachingCard(const LiveSummaryCoaching &coaching, QWidget *parent = nullptr);
    ~LiveSummaryCoachingCard() override;
};

// One recap chapter: its title, its gist (even when empty) and its evidence.
class LiveSummaryChapterRow final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(LiveSummaryChapterRow)

public:
    explicit LiveSummaryChapterRow(const LiveSummaryChapter &chapter, QWidget *parent = nullptr);
    ~LiveSummaryChapterRow() override;
};

} // namespace velmora
