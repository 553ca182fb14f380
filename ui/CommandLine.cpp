#include "CommandLine.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "MainUnit.h"

namespace ui {

void SetupParser(QCommandLineParser& parser)
{
    parser.setApplicationDescription(
        QCoreApplication::translate("main", "Locks a file under two passwords and unlocks it again."));
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addPositionalArgument(
        QStringLiteral("file"),
        QCoreApplication::translate("main", "A file to select (or a directory to show); a file:// URI will do."),
        QStringLiteral("[file...]"));
}

bool AsksForInfoOnly(const QStringList& arguments)
{
    static const QStringList info{QStringLiteral("-h"), QStringLiteral("--help"), QStringLiteral("-?"),
                                  QStringLiteral("--help-all"), QStringLiteral("-v"), QStringLiteral("--version")};
    for (int i = 1; i < arguments.size(); ++i) {
        if (arguments[i] == QLatin1String("--")) break;
        if (info.contains(arguments[i])) return true;
    }
    return false;
}

namespace {

// A file manager may name an item by its URI (file:///dir/a%20b): its
// path, percent escapes undone and read as a path in argv is. Anything else
// is a path already.
QString LocalPath(const QString& argument)
{
    static const QString scheme = QStringLiteral("file://");
    if (!argument.startsWith(scheme)) return argument;
    QString rest = argument.mid(scheme.size());
    // Only this machine's files: "file:///p" or "file://localhost/p".
    if (rest.startsWith(QLatin1String("localhost/"))) rest = rest.mid(9);
    if (!rest.startsWith(QLatin1Char('/'))) return argument;
    return QFile::decodeName(QByteArray::fromPercentEncoding(rest.toLatin1()));
}

}  // namespace

bool OpenFileArgument(const QCommandLineParser& parser, TMainForm* window, QString* error)
{
    const QStringList files = parser.positionalArguments();
    if (files.isEmpty()) return true;
    const QString path = QDir::current().absoluteFilePath(LocalPath(files.first()));
    const QFileInfo info(path);
    QString reason;
    if (!info.exists() && !info.isSymLink())
        reason = QStringLiteral("no such file or directory");
    else if (!window->OpenPath(path))
        reason = QStringLiteral("not a regular file that the file list shows");
    else if (files.size() > 1)
        // The window works on one file at a time: the others are said, not
        // silently dropped.
        reason = files.size() == 2
                     ? QStringLiteral("selected; the window works on one file at a time, so the other item given "
                                      "was not opened")
                     : QStringLiteral("selected; the window works on one file at a time, so the %1 other items "
                                      "given were not opened")
                           .arg(files.size() - 1);
    if (reason.isEmpty()) return true;
    if (error) *error = QStringLiteral("%1: %2").arg(LocalPath(files.first()), reason);
    return false;
}

}  // namespace ui
