/*
 * Builds a settings page whose members, not its sliders, hold the current values. The constructor
 * lays out the widgets behind a spinner and starts _loadSettings, which fills the members, has
 * showValues and showStats write them out and turns the stack to the body. A moved slider updates
 * a member, redraws and stores, at once for speech and through m_saveTimer for images. A clear
 * button goes through runClear and clearTask to refreshStats. The loading, storing and clearing
 * coroutines copy m_alive before they suspend and test it afterwards, because the page can be
 * deleted in between.
 */
#include "ui/voice/SpeechCacheSettingsPage.h"

#include "core/platform/Bilingual.h"
#include "core/platform/DetachedTask.h"
#include "core/platform/Intervals.h"
#include "core/platform/Log.h"
#include "core/platform/VantiError.h"
#include "core/shell/ToastUtils.h"
#include "core/storage/ImageCacheService.h"
#include "core/storage/VideoCacheService.h"
#include "core/voice/SpeechService.h"
#include "ui/common/BusySpinner.h"
#include "ui/common/EnhancedSlider.h"
#include "ui/common/PageLayouts.h"
#include "ui/common/PageTitleBar.h"
#include "ui/common/SettingsColumn.h"
#include "ui/common/ShellTheme.h"
#include "ui/settings/SettingsHooks.h"

#include <QCoroSignal>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

namespace vanti::ui {

namespace {

// Last position of the image expiry slider: 1 to 90 are days and 91 stands for
// ImageCacheService::neverExpires. The slider's handler and showValues translate between the two,
// and the slider's division count depends on it.
constexpr int kNeverExpiresPosition = 91;

// Callers keep divisions = (max - min) / step, so that both describe the same grid: (0.5 - 0.0) /
// 0.05 = 10 for the probability, (1000 - 50) / 50 = 19 for the image size.
EnhancedSlider *addSlider(QVBoxLayout *column, QWidget *parent, const QString &name, double min,
                          double max, int divisions, double step, int decimals)
{
    auto *slider = new EnhancedSlider(parent);
    slider->setObjectName(name);
    slider->setRange(min, max);
    slider->setDivisions(divisions);
    slider->setStep(step);
    slider->setDecimalPlaces(decimals);
    column->addWidget(slider);
    return slider;
}

QString statText(const Record &stats, const char *key)
{
    return json::toText(json::valueOrNull(stats, key));
}

// Figures carry their unit, so that "10" cannot be read as a count or "30days" as one word.
QString megabytesText(const QString &figure)
{
    return figure + QStringLiteral(" MB");
}

// English needs the singular for 1, so 1 gives "1 day" and 7 gives "7 days"; the Chinese form is
// the same for both.
QString daysText(int days)
{
    if (T::isChinese())
        return QString::number(days) + QStringLiteral("天");
    return days == 1 ? QStringLiteral("1 day") : QString::number(days) + QStringLiteral(" days");
}

} // namespace

// buildBody has to come before _loadSettings: a QCoro task starts running inside the call, so it
// may reach the labels and sliders before the constructor returns. The save timer must also exist
// before a slider can be moved, since _saveImageCacheSettings uses it directly.
SpeechCacheSettingsPage::SpeechCacheSettingsPage(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("SpeechCacheSettingsPage"));
    setWindowTitle(T::pick("缓存设置", "Cache Settings"));
    QVBoxLayout *outer = PageTitleBar::layOutPage(this, windowTitle());

    m_stack = new QStackedWidget(this);
    outer->addWidget(m_stack, 1);

    // The spinner takes index 0 and the scroll area index 1. _loadSettings switches by number, so
    // the order of the two addWidget calls counts.
    m_stack->addWidget(BusySpinner::loadingPage(m_stack));

    auto *scroll = new QScrollArea(m_stack);
    scroll->setObjectName(QStringLiteral("cacheSettingsScroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto *content = new QWidget(scroll);
    auto *contentLayout = new QVBoxLayout(content);
    contentLayout->setContentsMargins(0, 0, 0, 16);
    QVBoxLayout *column = addReadableColumn(contentLayout, content, 720);
    column->setSpacing(8);
    buildBody(column);
    scroll->setWidget(content);
    m_stack->addWidget(scroll);
    m_stack->setCurrentIndex(0);

    // Single shot, so one quiet period leads to one store. The values are taken from the members
    // when the timer fires, not when it is started.
    m_saveTimer = new QTimer(this);
    m_saveTimer->setSingleShot(true);
    connect(m_saveTimer, &QTimer::timeout, this, [this] {
        runDetached(storeImageSettings(), lcUi, QStringLiteral("Storing the image cache settings failed:"));
    });

    runDetached(_loadSettings(), lcUi, QStringLiteral("Loading the cache settings failed:"));
}

// Suspended coroutines hold their own copy of the shared pointer, so they can still read false
// from it after the page's memory is gone.
SpeechCacheSettingsPage::~SpeechCacheSettingsPage()
{
    // A change still held back is dropped with the page.
    *m_alive = false;
    m_saveTimer->stop();
}

// Registered under the string that the constructor sets as the object name. The factory makes a
// new page per call, which then reads the stored values afresh.
void SpeechCacheSettingsPage::install()
{
    SettingsHooks::setPageFactory(QStringLiteral("SpeechCacheSettingsPage"),
                                  [] { return new SpeechCacheSettingsPage; });
}

// Besides styling the button, this keeps its text and icon name in the properties idleText and
// iconName. showClearing replaces both on the button while a clear runs and reads the properties
// to put them back, so a button without them would lose its text.
QToolButton *SpeechCacheSettingsPage::makeButton(const QString &name, const QString &text,
                                                 const QString &icon)
{
    auto *button = new QToolButton(this);
    button->setObjectName(name);
    button->setText(text);
    button->setProperty("iconName", icon);
    button->setIcon(ShellTheme::icon(icon, {}, 18));
    button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    button->setCursor(Qt::PointingHandCursor);
    button->setProperty("idleText", text);
    button->setStyleSheet(QStringLiteral("QToolButton { padding: 8px 16px; border-radius: 18px; "
                                         "background: %1; color: %2; }"
                                         "QToolButton:disabled { color: %3; }")
                              .arg(ShellTheme::scheme().secondaryContainer.name(),
                                   ShellTheme::scheme().onSecondaryContainer.name(),
                                   ShellTheme::scheme().onSurfaceVariant.name()));
    return button;
}

// The four labels start empty; showStats finds them by the names statLine0 to statLine3, so their
// number and names must agree with it. The box stays hidden until there are statistics to show.
QWidget *SpeechCacheSettingsPage::makeStatsBox(const QString &name)
{
    auto *box = new QFrame(this);
    box->setObjectName(name);
    // The selector names the object because QLabel derives from QFrame: a plain QFrame rule would
    // give the background and the rounded corners to the four lines too.
    box->setStyleSheet(QStringLiteral("QFrame#%1 { background: %2; border-radius: 12px; }")
                           .arg(name, ShellTheme::scheme().surfaceContainerHigh.name()));
    auto *lines = new QVBoxLayout(box);
    lines->setContentsMargins(16, 12, 16, 12);
    for (int i = 0; i < 4; ++i) {
        auto *line = new QLabel(box);
        line->setObjectName(QStringLiteral("statLine%1").arg(i));
        lines->addWidget(line);
    }
    box->hide();
    return box;
}

// Labels that hold a value are created empty and get their text from the showValues call at the
// end, which uses all four lines and sliders and so must come after them. Until the load ends they
// hold the members' initial values, behind the spinner.
void SpeechCacheSettingsPage::buildBody(QVBoxLayout *column)
{
    addSettingsText(column, this, T::pick("语音缓存管理", "Speech Cache Management"),
                    SettingsText::Title);
    addSettingsText(column, this, T::pick("缓存清理设置", "Cache Cleaning Settings"),
                    SettingsText::Subheading);

    m_probabilityLine = addSettingsText(column, this, {}, SettingsText::Line);
    m_probabilityLine->setObjectName(QStringLiteral("probabilityLine"));
    m_probabilitySlider = addSlider(column, this, QStringLiteral("probabilitySlider"), 0.0, 0.5, 10, 0.05, 2);
    connect(m_probabilitySlider, &EnhancedSlider::valueChanged, this, [this](double value) {
        m_probability = value;
        showValues();
        runDetached(_saveSettings(), lcUi, QStringLiteral("Saving the speech cache settings failed:"));
    });
    addSettingsText(column, this,
                    T::pick("注意：语音缓存文件会在语音合成时自动清理",
                            "Note: Speech cache files will be automatically cleared with a certain "
                            "probability when speech synthesis is performed"),
                    SettingsText::Note);

    m_daysLine = addSettingsText(column, this, {}, SettingsText::Line);
    m_daysLine->setObjectName(QStringLiteral("daysLine"));
    m_daysSlider = addSlider(column, this, QStringLiteral("daysSlider"), 1, 30, 29, 1, 0);
    connect(m_daysSlider, &EnhancedSlider::valueChanged, this, [this](double value) {
        m_days = int(std::lround(value));
        showValues();
        runDetached(_saveSettings(), lcUi, QStringLiteral("Saving the speech cache settings failed:"));
    });
    addSettingsText(
        column, this,
        T::pick("注意：超过设定天数的缓存文件将在清理时被删除",
                "Note: Cache files that exceed the set days will be deleted when cleaning"),
        SettingsText::Note);

    m_clearSpeech = makeButton(QStringLiteral("clearSpeechButton"),
                               T::pick("立即清理所有缓存", "Clear All Cache"), QStringLiteral("clear"));
    column->addWidget(m_clearSpeech, 0, Qt::AlignHCenter);
    // The clear is passed as a callable, not as a task: a QCoro task begins when it is created,
    // and runClear may still turn the click down.
    connect(m_clearSpeech, &QToolButton::clicked, this, [this] {
        runClear(Group::Speech, [] { return SpeechService::clearAllCacheFiles(); }, "已清理语音缓存文件: %1 个",
                 "Cleared %1 speech cache files", "清理语音缓存失败: ", "Failed to clear speech cache files: ");
    });
    addSettingsText(column, this,
                    T::pick("清理所有语音缓存文件，包括未过期的文件",
                            "Clear all speech cache files, including unexpired files"),
                    SettingsText::Note)
        ->setAlignment(Qt::AlignHCenter);

    addSettingsDivider(column, this);
    addSettingsText(column, this, T::pick("视频缓存管理", "Video Cache Management"),
                    SettingsText::Title);
    m_videoBox = static_cast<QFrame *>(makeStatsBox(QStringLiteral("videoStats")));
    column->addWidget(m_videoBox);
    auto *videoRow = new QHBoxLayout;
    m_clearExpiredVideos = makeButton(QStringLiteral("clearExpiredVideosButton"),
                                      T::pick("清理过期视频缓存", "Clear Expired"), QStringLiteral("auto_fix"));
    m_clearAllVideos = makeButton(QStringLiteral("clearAllVideosButton"),
                                  T::pick("清理全部视频缓存", "Clear All"), QStringLiteral("clear"));
    videoRow->addWidget(m_clearExpiredVideos);
    videoRow->addWidget(m_clearAllVideos);
    videoRow->addStretch(1);
    column->addLayout(videoRow);
    // Both video buttons pass Group::Videos and so share one flag: while either clear runs, the
    // other is disabled as well.
    connect(m_clearExpiredVideos, &QToolButton::clicked, this, [this] {
        runClear(Group::Videos, [] { return VideoCacheService::clearExpiredCache(); },
                 "已清理过期视频缓存文件: %1 个", "Cleared %1 expired video cache files",
                 "清理过期视频缓存失败: ", "Failed to clear expired video cache files: ");
    });
    connect(m_clearAllVideos, &QToolButton::clicked, this, [this] {
        runClear(Group::Videos, [] { return VideoCacheService::clearAllCache(); }, "已清理视频缓存文件: %1 个",
                 "Cleared %1 video cache files", "清理视频缓存失败: ", "Failed to clear video cache files: ");
    });
    addSettingsText(column, this,
                    T::pick("注意：视频缓存用于加速背景视频加载，过期时间为7天",
                            "Note: Video cache is used to accelerate background video loading, and "
                            "the expiry time is 7 days"),
                    SettingsText::Note);

    addSettingsDivider(column, this);
    addSettingsText(column, this, T::pick("图片缓存管理", "Image Cache Management"),
                    SettingsText::Title);
    addSettingsText(column, this, T::pick("图片缓存配置", "Image Cache Configuration"),
                    SettingsText::Subheading);
    m_imageSizeLine = addSettingsText(column, this, {}, SettingsText::Line);
    m_imageSizeLine->setObjectName(QStringLiteral("imageSizeLine"));
    m_imageSizeSlider = addSlider(column, this, QStringLiteral("imageSizeSlider"), 50, 1000, 19, 50, 0);
    connect(m_imageSizeSlider, &EnhancedSlider::valueChanged, this, [this](double value) {
        m_imageMaxSizeMb = int(std::lround(value));
        _saveImageCacheSettings();
    });
    addSettingsText(
        column, this,
        T::pick("设置图片缓存的最大存储空间", "Set the maximum storage space for image cache"),
        SettingsText::Note);
    m_imageExpiryLine = addSettingsText(column, this, {}, SettingsText::Line);
    m_imageExpiryLine->setObjectName(QStringLiteral("imageExpiryLine"));
    m_imageExpirySlider = addSlider(column, this, QStringLiteral("imageExpirySlider"), 1, kNeverExpiresPosition, 90, 1, 0);
    // Position 91 becomes the neverExpires constant and lower positions stay plain days, so 90
    // means 90 days. showValues maps the other way.
    connect(m_imageExpirySlider, &EnhancedSlider::valueChanged, this, [this](double value) {
        const int days = int(std::lround(value));
        m_imageExpiryDays = days == kNeverExpiresPosition ? ImageCacheService::neverExpires : days;
        _saveImageCacheSettings();
    });
    addSettingsText(column, this,
                    T::pick("超过此时间的图片缓存将被视为过期，选择\"永不过期\"将保留所有缓存",
                            "Image cache older than this time will be considered expired. "
                            "Selecting \"Never expire\" will keep all cache"),
                    SettingsText::Note);
    m_imageBox = static_cast<QFrame *>(makeStatsBox(QStringLiteral("imageStats")));
    column->addWidget(m_imageBox);
    auto *imageRow = new QHBoxLayout;
    m_clearExpiredImages = makeButton(QStringLiteral("clearExpiredImagesButton"),
                                      T::pick("清理过期图片缓存", "Clear Expired"), QStringLiteral("auto_fix"));
    m_clearAllImages = makeButton(QStringLiteral("clearAllImagesButton"),
                                  T::pick("清理全部图片缓存", "Clear All"), QStringLiteral("clear"));
    imageRow->addWidget(m_clearExpiredImages);
    imageRow->addWidget(m_clearAllImages);
    imageRow->addStretch(1);
    column->addLayout(imageRow);
    connect(m_clearExpiredImages, &QToolButton::clicked, this, [this] {
        runClear(Group::Images, [] { return ImageCacheService::clearExpiredCache(); },
                 "已清理过期图片缓存文件: %1 个", "Cleared %1 expired image cache files",
                 "清理过期图片缓存失败: ", "Failed to clear expired image cache files: ");
    });
    connect(m_clearAllImages, &QToolButton::clicked, this, [this] {
        runClear(Group::Images, [] { return ImageCacheService::clearAllCache(); }, "已清理图片缓存文件: %1 个",
                 "Cleared %1 image cache files", "清理图片缓存失败: ", "Failed to clear image cache files: ");
    });
    addSettingsText(column, this, {}, SettingsText::Note);
    column->addStretch(1);
    showValues();
}

// The flag is tested first because loadingFinished is emitted once, at the end of the
// constructor's load; a wait begun after that would not end.
QCoro::Task<void> SpeechCacheSettingsPage::loaded()
{
    if (!m_loading)
        co_return;
    co_await qCoro(this, &SpeechCacheSettingsPage::loadingFinished);
}

// Reads everything into locals and writes the members after the last co_await, so a failed read
// leaves them all at their initial values. The page then still opens, with an error toast, those
// defaults (10 %, 7 days, 200 MB, 30 days) and hidden statistics boxes.
QCoro::Task<void> SpeechCacheSettingsPage::_loadSettings()
{
    const std::shared_ptr<bool> alive = m_alive;
    m_loading = true;
    try {
        const double probability = SpeechService::getCacheClearProbability();
        const int days = SpeechService::getCacheClearDays();
        auto videoReading = VideoCacheService::getCacheStats();
        const Record videoStats = co_await std::move(videoReading);
        auto imageReading = ImageCacheService::getCacheStats();
        const Record imageStats = co_await std::move(imageReading);
        const qint64 maxBytes = ImageCacheService::getMaxCacheSize();
        const int expiry = ImageCacheService::getCacheExpiryDays();
        // Tested after the last suspension and before the first write to a member; the service
        // calls above are static and need no page.
        if (!*alive)
            co_return;
        // Stored values are brought into the sliders' ranges: a probability of 0.8 becomes 0.5 and
        // 45 days become 30. This changes the members alone; the store follows at the next save.
        m_probability = std::clamp(probability, 0.0, 0.5);
        m_days = std::clamp(days, 1, 30);
        // Halves away from zero, as the page has always rounded.
        m_imageMaxSizeMb = int(std::clamp<long>(std::lround(double(maxBytes) / 1024.0 / 1024.0), 50, 1000));
        // neverExpires is a marker, not a number of days, so it bypasses the clamp, which could
        // turn it into an ordinary day count.
        m_imageExpiryDays = expiry == ImageCacheService::neverExpires ? expiry
                                                                      : std::clamp(expiry, 1, kNeverExpiresPosition);
        m_videoStats = videoStats;
        m_imageStats = imageStats;
    } catch (const std::exception &e) {
        if (!*alive)
            co_return;
        ToastUtils::showError(T::pick("加载设置失败: ", "Load settings failed: ") + exceptionText(e));
    }
    // Reached after success and failure alike. The flag is cleared and the body shown before the
    // signal, so whoever waits in loaded() resumes on a page that is ready.
    m_loading = false;
    showValues();
    showStats(m_videoBox, m_videoStats, false);
    showStats(m_imageBox, m_imageStats, true);
    m_stack->setCurrentIndex(1);
    Q_EMIT loadingFinished();
}

// Skipped while loading, because _loadSettings composes the same texts when it ends.
void SpeechCacheSettingsPage::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // The lines that hold a number are composed here, so they are composed anew.
    if (event->type() == QEvent::LanguageChange && !m_loading) {
        showValues();
        showStats(m_videoBox, m_videoStats, false);
        showStats(m_imageBox, m_imageStats, true);
    }
}

// Writes the four values from the members to their lines, slider positions and slider labels. The
// sliders' own handlers call it too, after updating their member, so a moved slider gets back the
// value it has just reported, in whole units for the three integer settings.
void SpeechCacheSettingsPage::showValues()
{
    const QString percent = QString::number(std::lround(m_probability * 100)) + QStringLiteral("%");
    m_probabilityLine->setText(T::pick("清理概率: ", "Clear probability: ") + percent);
    m_probabilitySlider->setValue(m_probability);
    m_probabilitySlider->setLabel(percent);

    const QString days = daysText(m_days);
    m_daysLine->setText(T::pick("缓存过期时间: ", "Cache expiry time: ") + days);
    m_daysSlider->setValue(m_days);
    m_daysSlider->setLabel(days);

    const QString size = megabytesText(QString::number(m_imageMaxSizeMb));
    m_imageSizeLine->setText(T::pick("最大缓存大小: ", "Max cache size: ") + size);
    m_imageSizeSlider->setValue(m_imageMaxSizeMb);
    m_imageSizeSlider->setLabel(size);

    const bool never = m_imageExpiryDays == ImageCacheService::neverExpires;
    const QString expiry =
        never ? T::pick("永不过期", "Never expire") : daysText(m_imageExpiryDays);
    m_imageExpiryLine->setText(T::pick("缓存过期时间: ", "Cache expiry time: ") + expiry);
    // The slider gets its end position, not the neverExpires constant, which need not lie between
    // 1 and 91.
    m_imageExpirySlider->setValue(never ? kNeverExpiresPosition : m_imageExpiryDays);
    m_imageExpirySlider->setLabel(expiry);
}

// The records start as empty objects, so after a failed load the box stays hidden. The images flag
// picks the wording alone; both kinds of statistics are read by the same four keys.
void SpeechCacheSettingsPage::showStats(QFrame *box, const Record &stats, bool images)
{
    if (!stats.is_object() || stats.empty()) {
        box->hide();
        return;
    }
    const QString total = megabytesText(statText(stats, "totalSizeMB"));
    const QString max = megabytesText(statText(stats, "maxCacheSizeMB"));
    const QStringList texts =
        images
            ? QStringList{T::pick("图片缓存文件数量: ", "Image cache file count: ") +
                              statText(stats, "fileCount"),
                          T::pick("图片缓存总大小: ", "Image cache total size: ") + total,
                          T::pick("图片缓存过期数量: ", "Image cache expired count: ") +
                              statText(stats, "expiredCount"),
                          T::pick("图片缓存最大缓存大小: ", "Image cache max cache size: ") + max}
            : QStringList{T::pick("视频缓存文件数量: ", "Video cache file count: ") +
                              statText(stats, "fileCount"),
                          T::pick("视频缓存总大小: ", "Video cache total size: ") + total,
                          T::pick("视频缓存过期数量: ", "Video cache expired count: ") +
                              statText(stats, "expiredCount"),
                          T::pick("视频缓存最大缓存大小: ", "Video cache max cache size: ") + max};
    // The label names repeat in both boxes, so the search starts at the box and not at the page.
    // The result is used directly, which relies on makeStatsBox having made four labels for the
    // four texts.
    for (int i = 0; i < 4; ++i)
        box->findChild<QLabel *>(QStringLiteral("statLine%1").arg(i))->setText(texts[i]);
    box->show();
}

// Stores both speech values, whichever slider moved. The members are read before the first
// co_await and the page is not touched after it; the flag merely decides whether a toast appears,
// so a store that has begun goes on when the page closes.
QCoro::Task<void> SpeechCacheSettingsPage::_saveSettings()
{
    const std::shared_ptr<bool> alive = m_alive;
    try {
        // Both stores are started before either is awaited, and one failure is enough for the
        // error.
        auto probability = SpeechService::setCacheClearProbability(m_probability);
        auto days = SpeechService::setCacheClearDays(m_days);
        const bool probabilityStored = co_await std::move(probability);
        const bool daysStored = co_await std::move(days);
        // A failed write comes back as false, not as an exception; throwing here brings it to the
        // same error toast as the others.
        if (!probabilityStored || !daysStored)
            throw VantiError(T::pick("无法写入设置文件", "The settings file could not be written"));
        if (*alive)
            ToastUtils::showInfo(T::pick("设置已保存", "Settings saved"));
    } catch (const std::exception &e) {
        if (*alive)
            ToastUtils::showError(T::pick("保存设置失败: ", "Save settings failed: ") + exceptionText(e));
    }
}

// The texts follow the slider at once while the store waits. Starting a running timer restarts it,
// so changes that come faster than sliderSaveMs end in a single store of the last values.
void SpeechCacheSettingsPage::_saveImageCacheSettings()
{
    showValues();
    m_saveTimer->start(Intervals::current().sliderSaveMs);
}

QCoro::Task<void> SpeechCacheSettingsPage::storeImageSettings()
{
    const std::shared_ptr<bool> alive = m_alive;
    try {
        // The service counts in bytes: 200 MB become 200 * 1048576 = 209715200, which
        // _loadSettings divides back to 200. The cast comes first so that the product is computed
        // in 64 bits.
        auto storing = ImageCacheService::storeLimits(qint64(m_imageMaxSizeMb) * 1048576, m_imageExpiryDays);
        if (!co_await std::move(storing))
            throw VantiError(T::pick("无法写入设置文件", "The settings file could not be written"));
        if (*alive)
            ToastUtils::showInfo(T::pick("设置已保存", "Settings saved"));
    } catch (const std::exception &e) {
        if (*alive)
            ToastUtils::showError(T::pick("保存设置失败: ", "Save settings failed: ") + exceptionText(e));
    }
}

// Returns a reference so that clearTask can set the flag through it. Images leaves the switch by
// break and is served by the last return, so every path returns a flag.
bool &SpeechCacheSettingsPage::flagOf(Group group)
{
    switch (group) {
    case Group::Speech: return m_clearingSpeech;
    case Group::Videos: return m_clearingVideos;
    case Group::Images: break;
    }
    return m_clearingImages;
}

// Derives the look of all five buttons from the three flags, so it has to be called after a flag
// changes. Idle texts and icons come from the properties set in makeButton.
void SpeechCacheSettingsPage::showClearing()
{
    const auto show = [](QToolButton *button, bool clearing) {
        button->setEnabled(!clearing);
        button->setText(clearing ? T::pick("清理中...", "Clearing...") : button->property("idleText").toString());
        button->setIcon(ShellTheme::icon(clearing ? QStringLiteral("hourglass") : button->property("iconName").toString(),
                                         {}, 18));
    };
    show(m_clearSpeech, m_clearingSpeech);
    show(m_clearExpiredVideos, m_clearingVideos);
    show(m_clearAllVideos, m_clearingVideos);
    show(m_clearExpiredImages, m_clearingImages);
    show(m_clearAllImages, m_clearingImages);
}

// Turns a click down while the group's clear still runs. A second click cannot slip in between:
// clearTask runs inside this call up to its first suspension and has set the flag by then. The
// texts are picked here, so the toast uses the language in force at the click.
void SpeechCacheSettingsPage::runClear(Group group, std::function<QCoro::Task<int>()> clear,
                                       const char *doneZh, const char *doneEnTemplate,
                                       const char *failZh, const char *failEn)
{
    if (flagOf(group))
        return;
    runDetached(clearTask(group, std::move(clear), T::pick(doneZh, doneEnTemplate), T::pick(failZh, failEn)),
                lcUi, QStringLiteral("Clearing a cache failed:"));
}

// Takes its arguments by value, because they must live in the coroutine's frame across the
// suspensions. The error path joins the normal end, so a failed clear also lowers the flag and
// makes the group's buttons usable again.
QCoro::Task<void> SpeechCacheSettingsPage::clearTask(Group group, std::function<QCoro::Task<int>()> clear,
                                                     QString done, QString failPrefix)
{
    const std::shared_ptr<bool> alive = m_alive;
    flagOf(group) = true;
    showClearing();
    try {
        auto clearing = clear();
        const int count = co_await std::move(clearing);
        if (!*alive)
            co_return;
        // Fills the %1 of the text chosen in runClear: a count of 3 gives "Cleared 3 video cache
        // files".
        ToastUtils::showInfo(done.arg(count));
        auto refreshing = refreshStats(group);
        co_await std::move(refreshing);
    } catch (const std::exception &e) {
        if (*alive)
            ToastUtils::showError(failPrefix + exceptionText(e));
    }
    // Tested again because refreshStats suspends too and returns normally when the page is deleted
    // meanwhile, and because the catch block falls through to here.
    if (!*alive)
        co_return;
    // The flag goes down before the signal, so a listener of clearFinished can start the group's
    // next clear at once.
    flagOf(group) = false;
    showClearing();
    Q_EMIT clearFinished();
}

// Speech has no statistics box, so for that group this ends at once. Exceptions pass on to
// clearTask, which awaits it and shows them.
QCoro::Task<void> SpeechCacheSettingsPage::refreshStats(Group group)
{
    const std::shared_ptr<bool> alive = m_alive;
    if (group == Group::Videos) {
        auto reading = VideoCacheService::getCacheStats();
        const Record stats = co_await std::move(reading);
        if (!*alive)
            co_return;
        m_videoStats = stats;
        showStats(m_videoBox, m_videoStats, false);
    } else if (group == Group::Images) {
        auto reading = ImageCacheService::getCacheStats();
        const Record stats = co_await std::move(reading);
        if (!*alive)
            co_return;
        m_imageStats = stats;
        showStats(m_imageBox, m_imageStats, true);
    }
}

} // namespace vanti::ui
