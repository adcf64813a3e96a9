#pragma once

#include <QString>

class QVBoxLayout;
class QWidget;

namespace vanti::ui {

class ToggleSwitch;

// The style of the rounded cards of the settings pages (object name "settingsCard").
QString settingsCardStyle();

// Adds a settings card with one switch to a column: the title, an optional line under it,
// and the switch at the end (the title is its accessible name).
ToggleSwitch *addSwitchCard(QWidget *parent, QVBoxLayout *column, const QString &title,
                            const QString &subtitle = {});

} // namespace vanti::ui
