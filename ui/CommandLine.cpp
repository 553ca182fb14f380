#include "CommandLine.h"

#include <QCoreApplication>
#include <QFile>
#include <QTimer>

#include <cstdio>

#include "Boxes.h"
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
        QCoreApplication::translate("main", "A file to select, several files to work on as a batch, or a folder to "
                                            "lock; a file:// URI will do."),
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
    // The argument's own bytes (an unescaped "é" stays UTF-8), escapes undone.
    return QFile::decodeName(QByteArray::fromPercentEncoding(QFile::encodeName(rest)));
}

}  // namespace

bool OpenFileArgument(const QCommandLineParser& parser, TMainForm* window, QString* error)
{
    QStringList paths;
    for (const QString& argument : parser.positionalArguments()) paths << LocalPath(argument);
    if (paths.isEmpty()) return true;
    const QString notTaken = window->OpenPaths(paths);
    if (notTaken.isEmpty()) return true;
    if (error) *error = notTaken;
    return false;
}

void OpenFileArgumentAtStart(const QCommandLineParser& parser, TMainForm* window)
{
    QString error;
    if (OpenFileArgument(parser, window, &error)) return;
    std::fprintf(stderr, "%s: %s\n", qPrintable(QCoreApplication::applicationName().toLower()), qPrintable(error));
    // From the program's event loop, as every other box: a quit signal ends
    // the loops that are running, and before that one runs it ends none, so
    // a box shown now would outlive the signal.
    QTimer::singleShot(0, window, [error] { ShowInformationBox(error); });
}

}  // namespace ui
