#pragma once
// The program's command line: --help, --version and optional FILEs, the
// first of which starts the window with the file selected.
#include <QCommandLineParser>
#include <QStringList>

class TMainForm;

namespace ui {

// The options and the FILE argument.
void SetupParser(QCommandLineParser& parser);
// True when the arguments only ask for help or the version: the program
// answers them without opening a window (or needing a display).
bool AsksForInfoOnly(const QStringList& arguments);
// Opens the first FILE argument, if any, in the window as a drop would (a
// file:// URI names the file of its path). Returns false, with the reason
// in error, when it names nothing the window can show, or when more FILEs
// were given than the one the window selects.
bool OpenFileArgument(const QCommandLineParser& parser, TMainForm* window, QString* error);

}  // namespace ui
