#pragma once

#include <QString>

class QLabel;
class QWidget;

namespace vanti::ui {

// The bold, enlarged title at the top of a page or editor (object name "pageTitle").
QLabel *makePageTitle(const QString &text, QWidget *parent);

} // namespace vanti::ui
