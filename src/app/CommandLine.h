#pragma once
// The program's command line: --help/-h, --version/-v, --verbose, the
// synthetic camera's picture (--test-camera-file, --test-camera-size: a
// machine without a camera films a file of raw pictures, as the benchmarks
// do) and the URLs it is opened with (the desktop's URL handler passes the
// Dropbox authorisation redirect this way).
//
// Parsed before the application object exists, so --help and --version
// work without a display and open no port.

#include <QSize>
#include <QString>
#include <QStringList>

namespace tolvek::app {

struct CommandLine {
    enum class Action { run, help, version, error };
    Action action = Action::run;
    // What to print for help, version or error (already ends in a line feed).
    QString text;
    bool verbose = false;
    // --link-dropbox: begin linking a Dropbox account (in the running program).
    bool linkDropbox = false;
    // The synthetic camera films this file of raw YUYV pictures (empty: its
    // pattern), of this size (invalid: 1920×1080).
    QString testCameraFile;
    QSize testCameraSize;
    QStringList urls;
};

// arguments[0] is the program name. QT_LOGGING_RULES in the environment
// counts as --verbose (Qt's own filter then decides what shows).
CommandLine parseCommandLine(const QStringList& arguments);

// "Tolvek 0.1.0"
QString versionLine();

}  // namespace tolvek::app
