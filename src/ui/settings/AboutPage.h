#pragma once

#include <QWidget>

namespace vanti::ui {

// The product's name, tagline and version.
class AboutPage : public QWidget
{
    Q_OBJECT
public:
    explicit AboutPage(QWidget *parent = nullptr);
    static QString versionLine(const QString &version, const QString &build);
    // The build the application was made from (start-up sets it; empty when unknown).
    static void setBuildNumber(const QString &build);
    static QString buildNumber();

protected:
    void changeEvent(QEvent *event) override;
};

} // namespace vanti::ui
