#include "ui/common/AppStyle.h"

#include <QDialogButtonBox>
#include <QStyleFactory>

namespace vanti::ui {

AppStyle::AppStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}

int AppStyle::styleHint(StyleHint hint, const QStyleOption *option, const QWidget *widget,
                        QStyleHintReturn *returnData) const
{
    // Help and reset at the left, then the actions, then the way back and the way on at the
    // right: "Cancel | Confirm".
    if (hint == SH_DialogButtonLayout)
        return QDialogButtonBox::GnomeLayout;
    return QProxyStyle::styleHint(hint, option, widget, returnData);
}

} // namespace vanti::ui
