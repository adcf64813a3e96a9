#pragma once

class QLabel;
class QString;
class QVBoxLayout;
class QWidget;

namespace vanti::ui {

// The kinds of text in a settings page's column, each with its own look.
enum class SettingsText {
    Title,      // a group of settings: bold, a quarter larger than the page's font
    Heading,    // one setting: bold, slightly larger
    Subheading, // a part of a group: bold
    Line,       // a plain line in the page's font (a value, a row's title)
    Note,       // an explanation: smaller, in the muted colour
};

// A word-wrapped label of plain text (markup in a name or a path shows as written) in the look
// of `kind`, added to `column` unless that is null (the caller places it).
QLabel *addSettingsText(QVBoxLayout *column, QWidget *parent, const QString &text,
                        SettingsText kind);

// A thin line in the outline colour between two groups, with a little room above and below.
void addSettingsDivider(QVBoxLayout *column, QWidget *parent);

} // namespace vanti::ui
