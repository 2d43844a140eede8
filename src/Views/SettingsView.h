#pragma once

#include "Models/AppNavigation.h"

#include <QWidget>

class QVBoxLayout;

namespace velmora {

class NavigationFacade;
class PillTabStrip;
class Presentation;
class SettingsPage;

// The settings window's tab strip: a pill per tab, in order, bound both ways to the store's
// selected tab (pressing a pill selects its tab; a tab selected elsewhere moves the accent).
class SettingsTabBar final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SettingsTabBar)

public:
    explicit SettingsTabBar(NavigationFacade &navigation, QWidget *parent = nullptr);
    ~SettingsTabBar() override;

    PillTabStrip *strip() const { return m_strip; }

private:
    NavigationFacade &m_navigation;
    PillTabStrip *m_strip;
};

// The settings window's content on the canvas: the tab strip, centred; a hairline; then the page
// of the store's selected tab. Only that page exists: it is built when its tab is selected, so it
// starts from the current settings, and destroyed when another is. The window takes its size from
// the page, or its width from the strip where the font makes the strip the wider. Each time the
// content appears it reports one usage event.
class SettingsView final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SettingsView)

public:
    static constexpr char windowTitleText[] = "Brindove Settings";

    explicit SettingsView(Presentation &presentation, QWidget *parent = nullptr);
    ~SettingsView() override;

    SettingsTab shownTab() const { return m_shownTab; }
    SettingsPage *page() const { return m_page; }
    SettingsTabBar *tabBar() const { return m_tabBar; }

protected:
    void showEvent(QShowEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void showSelectedTab();

    Presentation &m_presentation;
    QVBoxLayout *m_column;
    SettingsTabBar *m_tabBar;
    SettingsPage *m_page = nullptr;
    SettingsTab m_shownTab = SettingsTab::general;
};

} // namespace velmora
