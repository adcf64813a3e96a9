#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>

namespace vanti {

// The user's own font files. They live in the documents folder's "custom_fonts" folder, which
// is the whole persistent state: at start-up every ".ttf"/".otf" file there is registered with
// the text renderer under a family name taken from its file name ("My.Font.ttf" -> "My"), so
// that any QFont naming that family draws with it until the application ends.
//
// Qt registers a font under the family written inside the file ("DejaVu Serif"), not under the
// file-derived name. The service therefore adds a font substitution from the file-derived name
// to the real family: QFont(QStringLiteral("My")) then draws with the file's font everywhere.
//
// One process-wide instance, used on the UI thread only. Nothing here shows anything to the
// user: failures are logged and become a false answer or an unchanged list.
class FontManagerService : public QObject
{
    Q_OBJECT
public:
    static FontManagerService &instance();

    // The "custom_fonts" folder, created (with its parents) whenever it is missing. Throws
    // VantiError when it cannot be created.
    QString customFontsPath() const;

    // Registers every font file already in the folder, one after another. Never fails; a file
    // that cannot be read or is no font is skipped with a log line. Start-up awaits it before
    // the first screen is built.
    QCoro::Task<void> initialize();

    // The registered families, in registration order, without duplicates (a copy).
    QStringList getCustomFonts() const { return _loadedFonts; }

    // The display name of a listed family ("my_font-bold" -> "My Font Bold"), or the family
    // name itself when the service does not list it.
    QString getFontDisplayName(const QString &familyName) const;

    // Adds the font file at `path` (the file the user picked): its bytes are stored in the
    // folder under the file's own name and registered under the family of that name. Answers
    // what addFontFromBytes answers; false when the file cannot be read.
    QCoro::Task<bool> addFontFromFile(QString path);

    // Stores `bytes` as `fileName` in the folder and registers them under `familyName`.
    // Answers true at once, touching nothing, when the family is already listed. Answers false
    // when the bytes are no font, the file name is not a plain ".ttf"/".otf" file name, the
    // family is empty, or the file cannot be written; nothing is stored or listed then.
    QCoro::Task<bool> addFontFromBytes(QByteArray bytes, QString familyName, QString fileName);

    // Deletes the font files (".ttf"/".otf") of a listed family and forgets the family; the
    // family stays usable by the renderer until the application ends. Answers false, touching
    // nothing, when the family is not listed.
    QCoro::Task<bool> deleteCustomFont(QString familyName);

    // The families Qt registered for a listed custom family (the names inside its files);
    // empty for other names. Useful where a QFont must name the real family.
    QStringList realFamilies(const QString &familyName) const;

    // Family name of a font file, given a path or a bare file name: the file name up to its
    // first "."; a name that begins with "." gives the empty text.
    static QString extractFontName(const QString &path);
    // Display name of a family: "_" and "-" become blanks, each blank-separated piece is
    // capitalised (first character upper case, the others lower case); runs of separators keep
    // their blanks.
    static QString generateDisplayName(const QString &familyName);
    // Whether a file name has one of the loaded extensions (".ttf", ".otf", any case).
    static bool isFontFileName(const QString &fileName);

    // For tests: forget every listed family (registered fonts stay with the renderer).
    void resetForTests();

Q_SIGNALS:
    // A family was added or deleted.
    void customFontsChanged();

private:
    FontManagerService() = default;

    QCoro::Task<void> _loadExistingCustomFonts();
    QCoro::Task<bool> _loadFontFromFile(QString filePath, QString familyName);
    // Registers font bytes under a family: Qt's own families plus a substitution from the
    // family name to them. Answers the font id, or -1 when the bytes are no font.
    int registerFontData(const QByteArray &bytes, const QString &familyName);
    void listFamily(const QString &familyName);

    QStringList _loadedFonts;
    QHash<QString, QString> _fontDisplayNames;
    QHash<QString, QStringList> m_realFamilies;
};

} // namespace vanti
