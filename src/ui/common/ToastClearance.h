#pragma once

#include <QWidget>

namespace vanti::ui {

// The widgets at the bottom of a page that a toast must leave readable and usable, such as a
// chat's input box or a bottom bar: a toast floats above the highest of them that is shown.
class ToastClearance
{
public:
    static void keepClear(QWidget *widget) { widget->setProperty(kProperty, true); }
    static bool isKeptClear(const QWidget *widget) { return widget->property(kProperty).toBool(); }

private:
    static constexpr const char *kProperty = "keepClearOfToasts";
};

} // namespace vanti::ui
