/*
 * Keeps the user's own fonts as files in one folder and registers them with Qt. At start-up
 * initialize walks the folder and loads each font file; addFontFromFile reads a picked file and
 * hands it to addFontFromBytes, which registers, stores and lists it; deleteCustomFont removes the
 * files and the entries. A family is known by the name cut from its file name, which can differ
 * from the family Qt reports, so m_realFamilies maps one to the other. File contents are read and
 * written on worker threads, and the coroutines wait for them.
 */
#include "core/shell/FontManagerService.h"

#include "core/platform/AppPaths.h"
#include "core/platform/AtomicFile.h"
#include "core/platform/Bilingual.h"
#include "core/platform/Log.h"
#include "core/platform/VantiError.h"

#include <QCoroFuture>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QFontDatabase>
#include <QtConcurrent/QtConcurrentRun>
#include <optional>

namespace vanti {

namespace {

const QString kFolderName = QStringLiteral("custom_fonts");

// Whole file, read off the UI thread; nullopt when it cannot be opened.
std::optional<QByteArray> readWholeFile(const QString &path)
{
    // An empty file gives an empty array and not nullopt, so a caller that cares has to test for
    // both.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return file.readAll();
}

// GCC 12 destroys temporaries of a co_await expression twice (a lambda's captures, for
// one): the coroutines below await named futures made by these plain functions.
QFuture<std::optional<QByteArray>> readFileAsync(const QString &path)
{
    return QtConcurrent::run([path] { return readWholeFile(path); });
}

QFuture<bool> writeFileAsync(const QString &path, const QByteArray &bytes)
{
    return QtConcurrent::run([path, bytes] { return AtomicFile::write(path, bytes); });
}

// A file name that stays inside the fonts folder: no separators, no "." or "..".
bool isPlainFileName(const QString &fileName)
{
    // addFontFromBytes appends the name straight to the folder path, so "../x.ttf" has to be
    // refused here.
    return !fileName.isEmpty() && fileName != QLatin1String(".") &&
           fileName != QLatin1String("..") && !fileName.contains(u'/') &&
           !fileName.contains(u'\\') && !fileName.contains(QChar(0));
}

} // namespace

// Built on first use; the language makes that safe even when two threads arrive at once.
FontManagerService &FontManagerService::instance()
{
    static FontManagerService service;
    return service;
}

QString FontManagerService::customFontsPath() const
{
    // The path is tested rather than assumed: a missing folder or a plain file in its place ends
    // in the exception, which initialize, addFontFromBytes and deleteCustomFont each catch.
    const QString path = AppPaths::documentsSubdir(kFolderName);
    if (!QFileInfo(path).isDir())
        throw VantiError(T::pick("无法创建自定义字体文件夹: ", "Cannot create the custom fonts folder: ") +
                         path);
    return path;
}

QString FontManagerService::extractFontName(const QString &path)
{
    // Cuts at the first dot, not the last: "Foo.Bold.ttf" and "Foo.ttf" are both family "Foo", and
    // deleting "Foo" removes both files. A name such as ".ttf" gives an empty family, which
    // callers refuse.
    const QString fileName = path.section(u'/', -1);
    const qsizetype dot = fileName.indexOf(u'.');
    return dot < 0 ? fileName : fileName.left(dot);
}

QString FontManagerService::generateDisplayName(const QString &familyName)
{
    QString spaced = familyName;
    // "my_font-BOLD" becomes "My Font Bold". Doubled separators leave empty pieces, which are
    // skipped here but still joined, so both spaces stay.
    spaced.replace(u'_', u' ').replace(u'-', u' ');
    QStringList pieces = spaced.split(u' ');
    for (QString &piece : pieces) {
        if (piece.isEmpty())
            continue;
        piece = piece.left(1).toUpper() + piece.mid(1).toLower();
    }
    return pieces.join(u' ');
}

bool FontManagerService::isFontFileName(const QString &fileName)
{
    // Upper-case endings such as "Foo.TTF" count too. Loading, adding and deleting all use this
    // test, so a new font type added here takes effect in all three.
    const QString lower = fileName.toLower();
    return lower.endsWith(QLatin1String(".ttf")) || lower.endsWith(QLatin1String(".otf"));
}

QString FontManagerService::getFontDisplayName(const QString &familyName) const
{
    // A family that is not listed is shown under its own name.
    return _fontDisplayNames.value(familyName, familyName);
}

QStringList FontManagerService::realFamilies(const QString &familyName) const
{
    // An unknown family gives an empty list.
    return m_realFamilies.value(familyName);
}

void FontManagerService::resetForTests()
{
    // Clears only the lists kept here; fonts already registered with Qt stay registered.
    _loadedFonts.clear();
    _fontDisplayNames.clear();
    m_realFamilies.clear();
}

QCoro::Task<void> FontManagerService::initialize()
{
    // A failure here is logged and not passed on, so start-up continues with the fonts loaded so
    // far.
    try {
        co_await _loadExistingCustomFonts();
    } catch (const std::exception &e) {
        qCWarning(lcShell) << "FontManagerService: loading custom fonts failed:" << e.what();
    }
    qCInfo(lcShell) << "FontManagerService: custom font families:" << _loadedFonts.size();
    for (const QString &family : std::as_const(_loadedFonts))
        qCDebug(lcShell) << "  " << family << "->" << getFontDisplayName(family);
}

QCoro::Task<void> FontManagerService::_loadExistingCustomFonts()
{
    const QString folder = customFontsPath();
    const QFileInfoList entries =
        QDir(folder).entryInfoList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::NoSort);
    qCDebug(lcShell) << "FontManagerService: folder" << folder << "entries" << entries.size();
    for (const QFileInfo &entry : entries) {
        if (!entry.isFile() || !isFontFileName(entry.fileName()))
            continue;
        const QString family = extractFontName(entry.fileName());
        if (family.isEmpty()) {
            qCDebug(lcShell) << "FontManagerService: skipped (no family name)" << entry.fileName();
            continue;
        }
        const QString filePath = entry.absoluteFilePath();
        // The result is not looked at: one bad file is logged by the callee and the loop goes on
        // with the next.
        co_await _loadFontFromFile(filePath, family);
    }
}

QCoro::Task<bool> FontManagerService::_loadFontFromFile(QString filePath, QString familyName)
{
    const QString path = filePath;
    const QString family = familyName;
    const QFileInfo info(path);
    if (!info.exists() || info.size() == 0) {
        qCDebug(lcShell) << "FontManagerService: skipped (missing or empty)" << path;
        co_return false;
    }
    QFuture<std::optional<QByteArray>> reading = readFileAsync(path);
    const std::optional<QByteArray> bytes = co_await reading;
    if (!bytes || bytes->isEmpty()) {
        qCWarning(lcShell) << "FontManagerService: cannot read" << path;
        co_return false;
    }
    if (registerFontData(*bytes, family) < 0) {
        qCWarning(lcShell) << "FontManagerService: not a usable font" << path;
        co_return false;
    }
    listFamily(family);
    co_return true;
}

int FontManagerService::registerFontData(const QByteArray &bytes, const QString &familyName)
{
    const int id = QFontDatabase::addApplicationFontFromData(bytes);
    if (id < 0)
        return -1;
    // Fetched only after Qt has accepted the data, so refused bytes leave no entry behind. Several
    // files of one family share this list, hence the check for duplicates below.
    QStringList &real = m_realFamilies[familyName];
    for (const QString &family : QFontDatabase::applicationFontFamilies(id)) {
        if (real.contains(family))
            continue;
        real.append(family);
        // Lets a QFont that names the file-derived family find the font Qt registered.
        if (family.compare(familyName, Qt::CaseInsensitive) != 0)
            QFont::insertSubstitution(familyName, family);
    }
    qCDebug(lcShell) << "FontManagerService: registered" << familyName << "as" << real;
    return id;
}

void FontManagerService::listFamily(const QString &familyName)
{
    // A second file of the same family adds no second entry.
    if (_loadedFonts.contains(familyName))
        return;
    _loadedFonts.append(familyName);
    _fontDisplayNames.insert(familyName, generateDisplayName(familyName));
}

QCoro::Task<bool> FontManagerService::addFontFromFile(QString pickedPath)
{
    const QString path = pickedPath;
    const QString fileName = QFileInfo(path).fileName();
    QFuture<std::optional<QByteArray>> reading = readFileAsync(path);
    const std::optional<QByteArray> bytes = co_await reading;
    if (!bytes) {
        qCWarning(lcShell) << "FontManagerService: cannot read picked file" << path;
        co_return false;
    }
    const QByteArray data = *bytes;
    // Only the family is shortened. "Foo.v2.otf" is listed as "Foo" but stored under its full
    // name, from which the next start derives "Foo" again.
    const QString family = extractFontName(fileName);
    const bool added = co_await addFontFromBytes(data, family, fileName);
    co_return added;
}

QCoro::Task<bool> FontManagerService::addFontFromBytes(QByteArray bytes, QString familyName,
                                                       QString fileName)
{
    // A family already listed counts as success, and the new bytes are neither registered nor
    // stored. The family should be the one extractFontName gives for the file name, because
    // loading and deleting go by the file name alone.
    if (_loadedFonts.contains(familyName))
        co_return true;
    // A font without a family name, or stored under a name the start-up loading does not
    // read, would vanish from the list on the next start.
    if (familyName.isEmpty() || !isPlainFileName(fileName) || !isFontFileName(fileName)) {
        qCWarning(lcShell) << "FontManagerService: refused font file name" << fileName;
        co_return false;
    }
    QString folder;
    try {
        folder = customFontsPath();
    } catch (const VantiError &e) {
        qCWarning(lcShell) << "FontManagerService:" << e.message();
        co_return false;
    }
    // Register first: bytes that are no font are refused before anything is stored, so the
    // user is never told that a broken file was added.
    const int id = registerFontData(bytes, familyName);
    if (id < 0) {
        qCWarning(lcShell) << "FontManagerService: not a usable font" << fileName;
        co_return false;
    }
    const QString target = folder + QLatin1Char('/') + fileName;
    QFuture<bool> writing = writeFileAsync(target, bytes);
    const bool written = co_await writing;
    if (!written) {
        qCWarning(lcShell) << "FontManagerService: cannot write" << target;
        // Takes the registration back, since a font that was not stored would be gone at the next
        // start.
        QFontDatabase::removeApplicationFont(id);
        m_realFamilies.remove(familyName);
        co_return false;
    }
    // Listed before the signal, so that a listener reading the list already finds the new family.
    listFamily(familyName);
    Q_EMIT customFontsChanged();
    co_return true;
}

QCoro::Task<bool> FontManagerService::deleteCustomFont(QString familyName)
{
    if (!_loadedFonts.contains(familyName))
        co_return false;
    QString folder;
    try {
        folder = customFontsPath();
    } catch (const VantiError &e) {
        qCWarning(lcShell) << "FontManagerService:" << e.message();
        co_return false;
    }
    const QFileInfoList entries =
        QDir(folder).entryInfoList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::NoSort);
    for (const QFileInfo &entry : entries) {
        // Only this family's font files: "Foo.txt" or "FooBar.ttf" are not the font "Foo".
        if (!entry.isFile() || !isFontFileName(entry.fileName()) ||
            extractFontName(entry.fileName()) != familyName)
            continue;
        // Stops at the first file that cannot be deleted and leaves the family listed, so the
        // deletion can be tried again; files removed before that stay removed.
        if (!QFile::remove(entry.absoluteFilePath())) {
            qCWarning(lcShell) << "FontManagerService: cannot delete" << entry.absoluteFilePath();
            co_return false;
        }
    }
    // Reached only when no matching file is left, which includes the case that there was none to
    // begin with.
    _loadedFonts.removeAll(familyName);
    _fontDisplayNames.remove(familyName);
    m_realFamilies.remove(familyName);
    Q_EMIT customFontsChanged();
    co_return true;
}

} // namespace vanti
