#pragma once
// The program's command line: --help, --version and optional FILEs: one
// file starts the window with it selected, several with them as the batch,
// a folder with it as the work.
#include <QCommandLineParser>
#include <QStringList>

class TMainForm;

namespace ui {

// The options and the FILE argument.
void SetupParser(QCommandLineParser& parser);
// True when the arguments only ask for help or the version: the program
// answers them without opening a window (or needing a display).
bool AsksForInfoOnly(const QStringList& arguments);
// Opens the FILE arguments, if any, in the window as a drop would (a
// file:// URI names the file of its path). Returns false, with a line for
// each item not taken and why in error, when any was not.
bool OpenFileArgument(const QCommandLineParser& parser, TMainForm* window, QString* error);
// The same at start-up: what was not taken is said on standard error and in
// a box over the window, as a drop says it (a file manager that started the
// program shows no standard error). The box opens once the event loop runs.
void OpenFileArgumentAtStart(const QCommandLineParser& parser, TMainForm* window);

}  // namespace ui
