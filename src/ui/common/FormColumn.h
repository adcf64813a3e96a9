#pragma once

class QBoxLayout;
class QVBoxLayout;
class QWidget;

namespace vanti::ui {

// The form of a dialog drawn as a page: a frameless scroll area added to `layout` (stretching),
// holding a column centred at most `maxWidth` wide. Answers the column, for the caller's
// margins, spacing and rows.
QVBoxLayout *addFormColumn(QWidget *host, QBoxLayout *layout, int maxWidth);

} // namespace vanti::ui
