#include "CommandLine.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include "MainUnit.h"

namespace ui {

void SetupParser(QCommandLineParser& parser)
{
    parser.setApplicationDescription(
        QCoreApplication::translate("main", "Locks a file under two passwords and unlocks it again."));
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addPositionalArgument(QStringLiteral("file"),
                                 QCoreApplication::translate("main", "A file to select (or a directory to show)."),
                                 QStringLiteral("[file]"));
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

bool OpenFileArgument(const QCommandLineParser& parser, TMainForm* window, QString* error)
{
    const QStringList files = parser.positionalArguments();
    if (files.isEmpty()) return true;
    const QString path = QDir::current().absoluteFilePath(files.first());
    const QFileInfo info(path);
    QString reason;
    if (!info.exists() && !info.isSymLink())
        reason = QStringLiteral("no such file or directory");
    else if (!window->OpenPath(path))
        reason = QStringLiteral("not a regular file that the file list shows");
    if (reason.isEmpty()) return true;
    if (error) *error = QStringLiteral("%1: %2").arg(files.first(), reason);
    return false;
}

}  // namespace ui
