#pragma once

#include <QWidget>

#include <memory>

namespace velmora::DecisionSheetScenes {

// The review of a decision drafted from the call, and of a blank draft whose status is none of
// the picker's (nothing selected, filing disabled).
std::unique_ptr<QWidget> reviewFilled();
std::unique_ptr<QWidget> reviewBlank();
// The edit of a filed decision: with every field, without statement or rationale and with a
// status none of the picker's, while saving, and refused for want of a sign-in.
std::unique_ptr<QWidget> ledgerFilled();
std::unique_ptr<QWidget> ledgerEmpty();
std::unique_ptr<QWidget> ledgerSaving();
std::unique_ptr<QWidget> ledgerSignedOut();

} // namespace velmora::DecisionSheetScenes
