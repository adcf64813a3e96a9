#pragma once

#include <QString>
#include <QStringList>
#include <QWidget>

class QLabel;
class QToolButton;

namespace vanti::ui {

// An expandable settings tile choosing the font families of one side of a conversation:
// normal, italic and bold text. Closed, it shows "Aa" samples (normal always, italic/bold only
// when custom); open, one row per style whose box opens FontPickerDialog.
//
// The tile stores nothing: each choice is reported as (family, custom flag), the flag being
// false exactly for "Default". The page answers with the setters.
class TextStyleFontSelector : public QWidget
{
    Q_OBJECT
public:
    enum Style { Normal = 0, Italic, Bold, StyleCount };

    explicit TextStyleFontSelector(const QString &title, QWidget *parent = nullptr);

    void setTitle(const QString &title);
    void setNormalFont(const QString &family);
    void setItalicFont(const QString &family);
    void setBoldFont(const QString &family);
    void setUseCustomItalicFont(bool custom);
    void setUseCustomBoldFont(bool custom);

    QString fontFamily(Style style) const { return m_fonts[style]; }
    bool isExpanded() const { return m_expanded; }
    void setExpanded(bool expanded);
    // The "Aa" chips of the closed tile that are shown.
    int visibleChipCount() const;
    QToolButton *rowBox(Style style) const { return m_rowBoxes[style]; }
    // The Preset tab's list: "Default", the presets, then the installed names.
    QStringList availableFonts() const { return m_availableFonts; }

    // Chooses the installed-font list: "Default", the presets, then `installed`, or the fixed
    // fallback names when the installed fonts could not be listed.
    static QStringList buildAvailableFonts(const std::optional<QStringList> &installed);

public Q_SLOTS:
    void showFontPicker(TextStyleFontSelector::Style style);

Q_SIGNALS:
    void normalFontChanged(const QString &family, bool useCustom);
    void italicFontChanged(const QString &family, bool useCustom);
    void boldFontChanged(const QString &family, bool useCustom);

private:
    void _loadSystemFonts();
    void _loadCustomFonts();
    void report(Style style, const QString &family, bool useCustom);
    void refresh();

    QString m_fonts[StyleCount];
    bool m_useCustomItalic = false;
    bool m_useCustomBold = false;
    bool m_expanded = false;
    QStringList m_availableFonts;
    QStringList m_customFonts;
    bool m_isLoadingFonts = false;
    QLabel *m_title = nullptr;
    QLabel *m_chips[StyleCount] = {};
    QLabel *m_arrow = nullptr;
    QWidget *m_body = nullptr;
    QToolButton *m_rowBoxes[StyleCount] = {};
};

} // namespace vanti::ui
