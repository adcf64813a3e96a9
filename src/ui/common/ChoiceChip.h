#pragma once

#include <QAbstractButton>
#include <optional>

namespace vanti::ui {

// A selectable chip: a rounded pill with an optional avatar before its label, tinted and
// ticked while checked. Labels are plain text (names from records are never markup).
class ChoiceChip : public QAbstractButton
{
    Q_OBJECT
public:
    // avatar: a reference for AvatarWidget::paint, or none for a label alone.
    ChoiceChip(const QString &label, const std::optional<QString> &avatar,
               QWidget *parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    std::optional<QString> m_avatar;
    bool m_hovered = false;
};

} // namespace vanti::ui
