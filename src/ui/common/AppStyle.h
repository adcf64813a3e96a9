#pragma once

#include <QProxyStyle>

namespace vanti::ui {

// The application's widget style: Fusion, with the few decisions the app makes the same on every
// desktop. Dialogs lay their buttons out by role, and the platform's order differs from desktop
// to desktop (some put the button that goes ahead first); here the way back ("Cancel", a
// rejecting role) always stands left of the way on (an accepting role), in every dialog button
// box and message box of the app. A button that goes ahead takes the accepting role (AcceptRole
// or YesRole), also when it destroys something: an action or destructive role would be put
// before "Cancel".
class AppStyle : public QProxyStyle
{
    Q_OBJECT
public:
    AppStyle();

    int styleHint(StyleHint hint, const QStyleOption *option = nullptr,
                  const QWidget *widget = nullptr,
                  QStyleHintReturn *returnData = nullptr) const override;
};

} // namespace vanti::ui
