/*
 * Builds the rows that settings tabs are made of and puts them into a column the caller supplies.
 * A tab first gets its column from addScrollingColumn, then adds switch cards, captions and slider
 * rows to it. The helpers keep no state: the new widgets belong to their Qt parents, and callers
 * hold plain pointers to update later through setTexts or showSlider.
 */
#include "ui/chatsettings/SettingRows.h"

#include "ui/common/EnhancedSlider.h"
#include "ui/common/ShellTheme.h"
#include "ui/common/ToggleSwitch.h"
#include "ui/settings/SettingsCard.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

namespace vanti::ui {

// The returned row is a copyable bundle of pointers; the card is owned by its Qt parent, so
// dropping the row does not remove it from the screen.
SwitchRow SwitchRow::add(QWidget *parent, QVBoxLayout *column, const QString &title,
                         const QString &subtitle)
{
    SwitchRow row;
    row.card = new QFrame(parent);
    row.card->setObjectName(QStringLiteral("settingsCard"));
    row.card->setStyleSheet(settingsCardStyle());
    row.card->setMinimumHeight(52);
    auto *line = new QHBoxLayout(row.card);
    line->setContentsMargins(16, 8, 12, 8);
    auto *texts = new QVBoxLayout;
    row.title = new QLabel(row.card);
    row.title->setWordWrap(true);
    row.title->setStyleSheet(QStringLiteral("background: transparent;"));
    texts->addWidget(row.title);
    row.subtitle = new QLabel(row.card);
    row.subtitle->setWordWrap(true);
    row.subtitle->setStyleSheet(QStringLiteral("background: transparent; color: %1;")
                                    .arg(ShellTheme::scheme().onSurfaceVariant.name()));
    texts->addWidget(row.subtitle);
    // Stretch 1 gives the texts all spare width, which keeps the switch at the far end and lets
    // long titles wrap.
    line->addLayout(texts, 1);
    row.toggle = new ToggleSwitch(row.card);
    row.title->setBuddy(row.toggle);
    line->addWidget(row.toggle);
    column->addWidget(row.card);
    row.setTexts(title, subtitle);
    return row;
}

void SwitchRow::setTexts(const QString &titleText, const QString &subtitleText) const
{
    title->setText(titleText);
    subtitle->setText(subtitleText);
    // An empty subtitle is hidden, so the card shows its title alone with no blank line below it.
    subtitle->setVisible(!subtitleText.isEmpty());
    // The switch has no text of its own, so assistive tools get the title and subtitle from here;
    // both must follow every text change.
    toggle->setAccessibleName(titleText);
    toggle->setAccessibleDescription(subtitleText);
}

QVBoxLayout *addScrollingColumn(QWidget *tab)
{
    auto *outer = new QVBoxLayout(tab);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *scroll = new QScrollArea(tab);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    outer->addWidget(scroll);
    auto *body = new QWidget(scroll);
    scroll->setWidget(body);
    auto *column = new QVBoxLayout(body);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(12);
    // The scrolled body is this column's parentWidget(), which callers use as the parent for the
    // rows they add.
    return column;
}

QLabel *addCaption(QWidget *parent, QVBoxLayout *column, const QString &text)
{
    auto *caption = new QLabel(text, parent);
    caption->setWordWrap(true);
    QFont font = caption->font();
    font.setBold(true);
    caption->setFont(font);
    column->addWidget(caption);
    return caption;
}

EnhancedSlider *makeSlider(QWidget *parent, double min, double max, int divisions, double step,
                           int decimals)
{
    auto *slider = new EnhancedSlider(parent);
    slider->setRange(min, max);
    slider->setDivisions(divisions);
    slider->setStep(step);
    slider->setDecimalPlaces(decimals);
    return slider;
}

QLabel *valueLabel(QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setMinimumWidth(44);
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    return label;
}

// A caption, then a row of a slider and its value text.
EnhancedSlider *addSliderRow(QWidget *parent, QVBoxLayout *column, QLabel **heading,
                             QLabel **value, const QString &name, double min, double max,
                             int divisions, double step, int decimals)
{
    *heading = addCaption(parent, column, {});
    auto *row = new QHBoxLayout;
    auto *slider = makeSlider(parent, min, max, divisions, step, decimals);
    slider->setObjectName(name);
    *value = valueLabel(parent);
    // The slider takes the spare width, while the value text keeps its own size of at least 44
    // pixels.
    row->addWidget(slider, 1);
    row->addWidget(*value);
    column->addLayout(row);
    return slider;
}

void showSlider(EnhancedSlider *slider, QLabel *value, double number, const QString &label)
{
    // An equal number is not set again, but the label below is always written, because its text
    // can change while the number stays the same.
    if (slider->value() != number)
        slider->setValue(number);
    slider->setLabel(label);
    value->setText(label);
}

} // namespace vanti::ui
