#pragma once

#include <QString>

class QLabel;
class QWidget;

namespace vanti::ui {

// The bold, enlarged title at the top of a page or editor (object name "pageTitle").
QLabel *makePageTitle(const QString &text, QWidget *parent);
// Gives a label the look and object name of a page title.
void stylePageTitle(QLabel *label);

} // namespace vanti::ui
