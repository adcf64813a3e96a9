#pragma once

#include "core/platform/Json.h"

#include <QCoroTask>
#include <QWidget>
#include <functional>
#include <memory>

class QFrame;
class QLabel;
class QStackedWidget;
class QTimer;
class QToolButton;
class QVBoxLayout;

namespace vanti::ui {

class EnhancedSlider;

// "Cache Settings": the speech cache's sweep probability and age, the downloaded background
// videos and the image cache, each group with its statistics and clear buttons. Speech settings
// are stored at every change; image settings 500 ms after the last change (closing the page
// before then stores nothing). Each group runs one clear at a time; the others stay usable.
class SpeechCacheSettingsPage : public QWidget
{
    Q_OBJECT
public:
    explicit SpeechCacheSettingsPage(QWidget *parent = nullptr);
    ~SpeechCacheSettingsPage() override;

    // Installs the page behind the settings tab's "Cache Settings" tile.
    static void install();

    bool isLoading() const { return m_loading; }
    double probability() const { return m_probability; }
    int days() const { return m_days; }
    int imageMaxSizeMb() const { return m_imageMaxSizeMb; }
    int imageExpiryDays() const { return m_imageExpiryDays; }
    // Ends when the first read of the settings has (tests).
    QCoro::Task<void> loaded();

Q_SIGNALS:
    void loadingFinished();
    // A clear of a group finished (its flag is clear again).
    void clearFinished();

protected:
    void changeEvent(QEvent *event) override;

private:
    enum class Group { Speech, Videos, Images };

    QCoro::Task<void> _loadSettings();
    QCoro::Task<void> _saveSettings();
    void _saveImageCacheSettings();
    QCoro::Task<void> storeImageSettings();
    void runClear(Group group, std::function<QCoro::Task<int>()> clear, const char *doneZh,
                  const char *doneEnTemplate, const char *failZh, const char *failEn);
    QCoro::Task<void> clearTask(Group group, std::function<QCoro::Task<int>()> clear, QString done,
                                QString failPrefix);
    QCoro::Task<void> refreshStats(Group group);

    void buildBody(QVBoxLayout *column);
    QWidget *makeStatsBox(const QString &name);
    QToolButton *makeButton(const QString &name, const QString &text, const QString &icon);
    void showValues();
    void showStats(QFrame *box, const Record &stats, bool images);
    void showClearing();
    bool &flagOf(Group group);

    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    double m_probability = 0.1;
    int m_days = 7;
    bool m_loading = true;
    bool m_clearingSpeech = false;
    bool m_clearingVideos = false;
    bool m_clearingImages = false;
    Record m_videoStats = Record::object();
    Record m_imageStats = Record::object();
    int m_imageMaxSizeMb = 200;
    int m_imageExpiryDays = 30;
    QTimer *m_saveTimer = nullptr;

    QStackedWidget *m_stack = nullptr;
    QLabel *m_probabilityLine = nullptr;
    EnhancedSlider *m_probabilitySlider = nullptr;
    QLabel *m_daysLine = nullptr;
    EnhancedSlider *m_daysSlider = nullptr;
    QToolButton *m_clearSpeech = nullptr;
    QFrame *m_videoBox = nullptr;
    QToolButton *m_clearExpiredVideos = nullptr;
    QToolButton *m_clearAllVideos = nullptr;
    QLabel *m_imageSizeLine = nullptr;
    EnhancedSlider *m_imageSizeSlider = nullptr;
    QLabel *m_imageExpiryLine = nullptr;
    EnhancedSlider *m_imageExpirySlider = nullptr;
    QFrame *m_imageBox = nullptr;
    QToolButton *m_clearExpiredImages = nullptr;
    QToolButton *m_clearAllImages = nullptr;
};

} // namespace vanti::ui
