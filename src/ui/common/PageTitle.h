#pragma once

#include <QString>

class QLabel;
class QWidget;

namespace vanti::ui {

// The bold, enlarged title at the top of a page or editor (object name "pageTitle").
QLabel *makePageTitle(const QString &text, QWidget *parent);
// Gives a label the look and object name of a page title.
void stylePageTitle(QLabel *label);
// A bold label in the body's size: the heading of a field or a section of a form.
QLabel *makeBoldLabel(const QString &text, QWidget *parent);

} // namespace vanti::ui
