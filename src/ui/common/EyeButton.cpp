/*
 * Gives a line field a button that switches between dots and plain text. The field's echo mode is
 * the only state: a click flips it, then the icon and tooltip are derived from it again.
 */
#include "ui/common/EyeButton.h"

#include "core/platform/Bilingual.h"
#include "ui/common/ShellTheme.h"

#include <QLineEdit>
#include <QToolButton>

namespace vanti::ui {

QToolButton *addEyeButton(QLineEdit *field)
{
    auto *eye = new QToolButton(field);
    eye->setObjectName(QStringLiteral("eyeButton"));
    eye->setAutoRaise(true);
    eye->setCursor(Qt::PointingHandCursor);
    const auto refresh = [field, eye] {
        const bool hidden = field->echoMode() == QLineEdit::Password;
        eye->setIcon(ShellTheme::icon(hidden ? QStringLiteral("eye_off") : QStringLiteral("eye"),
                                      ShellTheme::scheme().onSurfaceVariant, 20));
        eye->setToolTip(hidden ? T::pick("显示", "Show") : T::pick("隐藏", "Hide"));
    };
    QObject::connect(eye, &QToolButton::clicked, field, [field, refresh] {
        field->setEchoMode(field->echoMode() == QLineEdit::Password ? QLineEdit::Normal
                                                                    : QLineEdit::Password);
        refresh();
    });
    // Must come before refresh(), which reads the echo mode to choose the first icon and tooltip.
    field->setEchoMode(QLineEdit::Password);
    refresh();
    return eye;
}

} // namespace vanti::ui
