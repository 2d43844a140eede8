#pragma once

#include <QWidget>

#include <optional>

namespace velmora {

class Presentation;

// The context screen's body, scrolling on its own. Its files, folders, sources and glossary
// arrive with the context screen's own views; until then it says what it will hold.
class ContextScreenBody final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ContextScreenBody)

public:
    // With no glossary the body's glossary comes from the settings.
    explicit ContextScreenBody(std::optional<QString> glossary, QWidget *parent = nullptr);
    ~ContextScreenBody() override;
};

// The connected-apps screen's body, scrolling on its own; its server cards and catalogue arrive
// with the connected-apps views.
class AppsScreenBody final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(AppsScreenBody)

public:
    explicit AppsScreenBody(QWidget *parent = nullptr);
    ~AppsScreenBody() override;
};

// The home screen for preparing calls, under the shared screen header; its saved calls, new-call
// button and account footer arrive with the home screen's own views.
class HomeScreen final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(HomeScreen)

public:
    explicit HomeScreen(Presentation &presentation, QWidget *parent = nullptr);
    ~HomeScreen() override;
};

} // namespace velmora
