#pragma once

#include <QDialog>

#include <functional>

namespace velmora {

// The question, right after meeting sync is turned on, whether the calls already saved here go up
// too. It holds no state and never closes itself: "Not now" (also Escape or the window's close
// button) and "Upload" only call back, and the presenter closes it.
class MeetingSyncBacklogPrompt final : public QDialog
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(MeetingSyncBacklogPrompt)

public:
    static constexpr int promptWidth = 480;

    MeetingSyncBacklogPrompt(
        int count, std::function<void()> onDecline, std::function<void()> onUpload, QWidget *parent = nullptr);
    ~MeetingSyncBacklogPrompt() override;

    int count() const { return m_count; }

public Q_SLOTS:
    // Escape: the same as "Not now".
    void reject() override;

protected:
    void closeEvent(QCloseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    int m_count;
    std::function<void()> m_onDecline;
    std::function<void()> m_onUpload;
};

} // namespace velmora
