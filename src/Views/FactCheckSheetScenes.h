#pragma once

#include <QWidget>

#include <memory>

namespace velmora::FactCheckSheetScenes {

// The fact-check sheet over a made-up call: its claims after a web pass, a shorter list with the
// pages the pass consulted under it, a check under way, and a check that failed.
std::unique_ptr<QWidget> results();
std::unique_ptr<QWidget> webSources();
std::unique_ptr<QWidget> running();
std::unique_ptr<QWidget> failed();

} // namespace velmora::FactCheckSheetScenes
