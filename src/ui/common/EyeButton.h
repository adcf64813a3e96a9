#pragma once

class QLineEdit;
class QToolButton;

namespace vanti::ui {

// Hides a line field's text as dots and answers an eye button (named "eyeButton", parented to
// the field, for the caller to lay out beside it) that shows and hides it again.
QToolButton *addEyeButton(QLineEdit *field);

} // namespace vanti::ui
