#pragma once

#include <QString>

namespace vanti {

// Stored file references and the one guard for every path built from an id, a name or a
// stored reference.
//
// A stored reference is "rel://" + a path relative to the documents folder (it survives a move
// of that folder: a new machine, a restored backup) or "file://" + an absolute path. Anything
// else (a web address, inline image data) is not a file reference and passes through.
class PathUtils
{
public:
    // Takes the documents and temporary folders from AppPaths. Called once at start-up, before
    // any conversion.
    static void init();
    // Whether init has run.
    static bool isInitialised();
    // Throw VantiError before init.
    static QString documentsPath();
    static QString cachePath();
    // The read-aloud cache folder under the temporary folder, created when missing.
    static QString speechCachePath();

    // Path -> stored reference. Never fails.
    static QString getRelativePath(const QString &path);
    // Stored reference -> absolute path (other text unchanged). Never fails: a reference that
    // cannot be resolved, or that would lead outside the documents folder, gives "".
    static QString getAbsolutePath(const QString &reference);

    // ---- The path guard ----

    // Whether a name can be used as one file or folder name inside a folder: not empty, not
    // "." or "..", and without "/", "\" or NUL.
    static bool isSafeName(const QString &name);
    // folder + "/" + name, after checking the name and that the result stays inside the folder.
    // Throws VantiError with a message in the user's language otherwise.
    static QString childPath(const QString &folder, const QString &name);
    // Whether path, once "." and ".." are resolved, is folder itself or lies below it.
    static bool isInside(const QString &folder, const QString &path);

    // For tests: set or clear the two roots without touching AppPaths.
    static void setRootsForTests(const QString &documents, const QString &cache);
    static void resetForTests();
};

} // namespace vanti
