#pragma once

#include <QList>
#include <QString>
#include <QWidget>

namespace vanti::ui {

// Kinds of licence of the components the application ships.
enum class LicenseType { mit, bsd3Clause, bsd2Clause, apache2, bsl, lgpl3, publicDomain, icu, gpl3 };

QString licenseLabel(LicenseType type);
// "LicenseType." followed by the value's name.
QString licenseTypeName(LicenseType type);

// The open-source components the application is built with, each with its licence. A chip
// shows the component's licence and copyright text, as shipped by its Debian package.
class AcknowledgementsPage : public QWidget
{
public:
    struct Entry
    {
        QString name;
        QString description;
        LicenseType license;
        QString asset; // resource path of the licence text
    };
    explicit AcknowledgementsPage(QWidget *parent = nullptr);

    static QList<Entry> entries();
    // Loads the text and opens the dialog, or shows the error toast. Answers the dialog.
    QWidget *showLicenseDialog(const Entry &entry);
};

} // namespace vanti::ui
