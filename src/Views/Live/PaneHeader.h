#pragma once

#include <QWidget>

#include <functional>
#include <optional>

class QAbstractButton;

namespace velmora {

class Hairline;
class TintedLabel;

// The 40 px title strip at the top of a side pane: its symbol and upper-cased title, a slot after
// the title and one before the collapse button, which shows only when there is something to call.
class PaneHeader final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(PaneHeader)

public:
    static constexpr int stripHeight = 40;
    static constexpr int horizontalPadding = 15;

    struct Options
    {
        QString icon;
        QString title;
        // The display form of the shortcut that toggles the pane; only the tooltip names it.
        std::optional<QString> shortcut;
        std::function<void()> onCollapse;
        // Extra room before the content, on top of the padding.
        int leadingInset = 0;
        // Both slots become children of the header; either may be null.
        QWidget *leading = nullptr;
        QWidget *trailing = nullptr;
    };

    // `identifier` names the header; its collapse button is `identifier` + ".collapse".
    PaneHeader(const QString &identifier, Options options, QWidget *parent = nullptr);
    ~PaneHeader() override;

    // Null without `onCollapse`.
    QAbstractButton *collapseButton() const { return m_collapse; }

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    QAbstractButton *m_collapse = nullptr;
    Hairline *m_separator;
};

// How many answers the assistant gave in the call, in digits of one width; empty below one.
class AssistantAnswerCount final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(AssistantAnswerCount)

public:
    explicit AssistantAnswerCount(int count = 0, QWidget *parent = nullptr);
    ~AssistantAnswerCount() override;

    int count() const { return m_count; }
    void setCount(int count);
    QString text() const;

private:
    int m_count = 0;
    TintedLabel *m_label;
};

} // namespace velmora
