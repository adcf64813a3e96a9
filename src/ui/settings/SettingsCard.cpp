/*
 * Provides the look of a settings card and a ready-made card with a switch. addSwitchCard builds
 * the frame, styles it with settingsCardStyle(), appends it to the caller's column and returns the
 * switch, which the caller sets and connects. Colours are read from the scheme when the card is
 * built, so the style text is a snapshot of that moment.
 */
#include "ui/settings/SettingsCard.h"

#include "ui/common/ShellTheme.h"
#include "ui/common/ToggleSwitch.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace vanti::ui {

// The rules apply only to a QFrame with the object name settingsCard. The transparent border
// reserves the pixel that the focus border later fills, so the content does not shift when the
// card gains focus. An "available" property changed after styling needs the style polished again
// to show.
QString settingsCardStyle()
{
    const auto &s = ShellTheme::scheme();
    return QStringLiteral("QFrame#settingsCard { background: %1; border-radius: 12px;"
                          " border: 1px solid transparent; }"
                          "QFrame#settingsCard:disabled, QFrame#settingsCard[available=\"false\"]"
                          " { background: %2; }"
                          "QFrame#settingsCard:focus { border: 1px solid %3; }")
        .arg(s.surfaceContainerHigh.name(), s.surfaceContainer.name(), s.primary.name());
}

ToggleSwitch *addSwitchCard(QWidget *parent, QVBoxLayout *column, const QString &title,
                            const QString &subtitle)
{
    auto *card = new QFrame(parent);
    card->setObjectName(QStringLiteral("settingsCard"));
    card->setStyleSheet(settingsCardStyle());
    card->setMinimumHeight(52);
    auto *row = new QHBoxLayout(card);
    row->setContentsMargins(16, 8, 12, 8);
    auto *texts = new QVBoxLayout;
    auto *label = new QLabel(title, card);
    label->setStyleSheet(QStringLiteral("background: transparent;"));
    texts->addWidget(label);
    if (!subtitle.isEmpty()) {
        auto *line = new QLabel(subtitle, card);
        line->setWordWrap(true);
        line->setStyleSheet(QStringLiteral("background: transparent; color: %1;")
                                .arg(ShellTheme::scheme().onSurfaceVariant.name()));
        texts->addWidget(line);
    }
    // The stretch gives the spare width to the texts, which keeps the switch at the end of the
    // row.
    row->addLayout(texts, 1);
    auto *toggle = new ToggleSwitch(card);
    toggle->setAccessibleName(title);
    label->setBuddy(toggle);
    row->addWidget(toggle);
    column->addWidget(card);
    return toggle;
}

} // namespace vanti::ui
