#pragma once

#include "DesignSystem/Theme.h"
#include "DesignSystem/Typo.h"

#include <QList>
#include <QStringList>
#include <QWidget>

#include <memory>

namespace velmora {

class AnyTaskHandle;
class ExampleSession;
class Sleeper;
class TaskScope;
class ThemedLabel;
class WatchingIndicator;
struct Suggestion;

// Text wrapped into at most `lines` lines of its width; when some is left over, the last line
// shown ends in "…". As high as the lines it shows.
class ClampedText final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ClampedText)

public:
    ClampedText(const QString &text, const FontToken &font, DynamicColor color, int lines, QWidget *parent = nullptr);
    ~ClampedText() override;

    const QString &text() const { return m_text; }
    // The lines as drawn at `width` (the widget's own when none is given).
    QStringList shownLines(int width = -1) const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_text;
    DynamicColor m_color;
    int m_lines;
};

// One example blind-spot card: its label row, the title in full and, when the card rests on
// words of the call, their source line. Nothing on it reacts.
class SampleBlindSpotCard final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SampleBlindSpotCard)

public:
    explicit SampleBlindSpotCard(const Suggestion &suggestion, QWidget *parent = nullptr);
    ~SampleBlindSpotCard() override;

    ThemedLabel *titleLabel() const { return m_title; }
    // None when the card has no evidence.
    ThemedLabel *sourceLabel() const { return m_source; }

private:
    ThemedLabel *m_title;
    ThemedLabel *m_source = nullptr;
};

// The copilot pane as the blind-spot watch fills it: the status row, then the sample call's two
// cards, arriving one after the other while the call is "scanned", then "watched".
class SampleBlindSpotsDemo final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SampleBlindSpotsDemo)

public:
    SampleBlindSpotsDemo(ExampleSession &example, bool atRest, QWidget *parent = nullptr);
    // Timed by `sleeper`, which must outlive the demo.
    SampleBlindSpotsDemo(ExampleSession &example, bool atRest, Sleeper &sleeper, QWidget *parent = nullptr);
    ~SampleBlindSpotsDemo() override;

    bool isStatic() const { return m_static; }
    int shownCount() const;
    // Whether cards are still to arrive on their timer.
    bool isRevealing() const;
    QString statusText() const;
    WatchingIndicator *indicator() const { return m_indicator; }
    const QList<SampleBlindSpotCard *> &cards() const { return m_cards; }

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void land(int count);

    Sleeper &m_sleeper;
    const bool m_static;
    int m_landed = 0;
    WatchingIndicator *m_indicator;
    ThemedLabel *m_status;
    QList<SampleBlindSpotCard *> m_cards;
    QList<QWidget *> m_slots;
    std::unique_ptr<AnyTaskHandle> m_reveal;
    std::unique_ptr<TaskScope> m_tasks; // last
};

// The chat as a user would see it: an example question, a moment of reading, then the copilot's
// answer with the transcript line it rests on.
class SampleChatDemo final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SampleChatDemo)

public:
    SampleChatDemo(ExampleSession &example, bool atRest, QWidget *parent = nullptr);
    // Timed by `sleeper`, which must outlive the demo.
    SampleChatDemo(ExampleSession &example, bool atRest, Sleeper &sleeper, QWidget *parent = nullptr);
    ~SampleChatDemo() override;

    bool isStatic() const { return m_static; }
    bool isAnswerShown() const;
    bool isRevealing() const;
    ThemedLabel *questionLabel() const { return m_question; }
    ThemedLabel *answerLabel() const { return m_answer; }
    ThemedLabel *sourceLabel() const { return m_source; }
    QWidget *readingRow() const { return m_reading; }
    QWidget *answerCard() const { return m_card; }

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void answer();

    Sleeper &m_sleeper;
    const bool m_static;
    bool m_answered = false;
    ThemedLabel *m_question;
    QWidget *m_reading;
    QWidget *m_card;
    ThemedLabel *m_answer;
    ThemedLabel *m_source;
    std::unique_ptr<AnyTaskHandle> m_reveal;
    std::unique_ptr<TaskScope> m_tasks; // last
};

// One earlier call in the list of past calls, marked as in the AI's context. Complete at once.
class SamplePastCallDemo final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SamplePastCallDemo)

public:
    explicit SamplePastCallDemo(ExampleSession &example, QWidget *parent = nullptr);
    ~SamplePastCallDemo() override;

    ClampedText *titleText() const { return m_title; }
    ClampedText *metaText() const { return m_meta; }
    ClampedText *previewText() const { return m_preview; }

private:
    ClampedText *m_title;
    ClampedText *m_meta;
    ClampedText *m_preview;
};

// One logged decision with its owner, on a single line above the decisions area.
class SampleDecisionDemo final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SampleDecisionDemo)

public:
    explicit SampleDecisionDemo(ExampleSession &example, QWidget *parent = nullptr);
    ~SampleDecisionDemo() override;

    ThemedLabel *decisionLabel() const { return m_decision; }
    ThemedLabel *ownerLabel() const { return m_owner; }
    QWidget *row() const { return m_row; }

private:
    QWidget *m_row;
    ThemedLabel *m_decision;
    ThemedLabel *m_owner;
};

} // namespace velmora
