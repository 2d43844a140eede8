#pragma once

#include <QDialog>
#include <QUrl>

#include <functional>

class QLabel;
class QVBoxLayout;

namespace velmora {

class BreathingDots;
class LineLimitedLabel;
class SignalCardsFacade;
class StyledButton;
class ThemedLabel;

// The claims of the call's fact check, whether one is running, failed or found nothing, with a
// re-check against the web and a retry after a failure. It keeps no state: every rebuild reads the
// facade, and both actions are the store's. Done, Escape and the window's close all end in the
// same store call; the presenter then closes it.
class FactCheckSheet final : public QDialog
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(FactCheckSheet)

public:
    static constexpr int sheetWidth = 460;
    static constexpr int sheetHeight = 560;

    explicit FactCheckSheet(SignalCardsFacade &cards, QWidget *parent = nullptr);
    ~FactCheckSheet() override;

    // Shows the sheet over `host` whenever the store asks for it and closes it when the store
    // stops, for as long as `host` lives.
    static void presentWhileShown(SignalCardsFacade &cards, QWidget *host);

    // Where the sheet's page links go; the system's browser unless set.
    void setOpenURL(std::function<void(const QUrl &)> open) { m_openURL = std::move(open); }

public Q_SLOTS:
    // Escape: the same as Done.
    void reject() override;

protected:
    void closeEvent(QCloseEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void refresh();
    QWidget *makeContent();

    SignalCardsFacade &m_cards;
    BreathingDots *m_dots = nullptr;
    ThemedLabel *m_caption = nullptr;
    StyledButton *m_verify = nullptr;
    ThemedLabel *m_searchedStatus = nullptr;
    LineLimitedLabel *m_laneStatus = nullptr;
    QVBoxLayout *m_contentHolder = nullptr;
    QWidget *m_content = nullptr;
    std::function<void(const QUrl &)> m_openURL;
};

} // namespace velmora
