/*
 * Asks for one number in a small dialog. Each change of the field runs through filterText(), which
 * cuts the text back to its numeric start; confirm() then parses it, checks the range and, on
 * success, stores the value, emits valueConfirmed and closes the dialog.
 */
#include "ui/common/SliderInputDialog.h"

#include "core/platform/Bilingual.h"
#include "core/platform/Notifier.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QVBoxLayout>

namespace vanti::ui {

SliderInputDialog::SliderInputDialog(double min, double max, const QString &text,
                                     const QString &hint, QWidget *parent)
    : QDialog(parent), m_min(min), m_max(max), m_hint(hint)
{
    setWindowTitle(T::pick("输入数值", "Input value"));
    auto *layout = new QVBoxLayout(this);
    m_field = new QLineEdit(text, this);
    m_field->setPlaceholderText(hint);
    m_field->setToolTip(hint);
    m_field->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
    m_field->selectAll();
    m_field->setMinimumWidth(260);
    layout->addWidget(m_field);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    m_cancel = new QPushButton(T::pick("取消", "Cancel"), this);
    m_confirm = new QPushButton(T::pick("确定", "Confirm"), this);
    m_confirm->setDefault(true);
    m_confirm->setProperty("primary", true);
    buttons->addWidget(m_cancel);
    buttons->addWidget(m_confirm);
    layout->addLayout(buttons);

    connect(m_field, &QLineEdit::textChanged, this, &SliderInputDialog::filterText);
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_confirm, &QPushButton::clicked, this, &SliderInputDialog::confirm);
    m_field->setFocus();
}

QString SliderInputDialog::keepNumericPrefix(const QString &text)
{
    // Each part is optional, so the match succeeds even with nothing to keep: "-5" gives an empty
    // text, "12a3" gives "12".
    static const QRegularExpression numeric(QStringLiteral("^\\d*\\.?\\d*"));
    return numeric.match(text).captured(0);
}

void SliderInputDialog::filterText(const QString &text)
{
    const QString kept = keepNumericPrefix(text);
    if (kept == text)
        return;
    // setText() puts the cursor at the end and triggers this slot again, which stops at the check
    // above. The old place is kept, at most the new length: 3 becomes 2 when "12x" shrinks to
    // "12".
    const int cursor = std::min<int>(m_field->cursorPosition(), int(kept.size()));
    m_field->setText(kept);
    m_field->setCursorPosition(cursor);
}

void SliderInputDialog::confirm()
{
    bool ok = false;
    const double value = m_field->text().toDouble(&ok);
    if (!ok || value < m_min || value > m_max) {
        Notifier::instance().warning(m_hint);
        return;
    }
    // Stored before the signal, so a connected slot can already read acceptedValue().
    m_accepted = value;
    Q_EMIT valueConfirmed(value);
    accept();
}

} // namespace vanti::ui
