#pragma once
// The short block a start prints for its user: the version, the settings
// file, where recordings and photos go, the control ports with the
// addresses to reach them, the camera and microphone in use (and a plain
// line when the test pattern stands in for a missing camera), and where the
// developer log is.
//
// Thread: main thread.

#include <QString>
#include <QStringList>

#include <optional>

namespace tolvek::app {

class TolvekApp;

struct StartupFacts {
    QString settingsFile;
    QString recordingsFolder;
    QString photosFolder;
    QString logFile;  // empty: the developer log is on standard output
    std::optional<quint16> oscPort;  // none: OSC control is off
    QString host;                    // the LAN address others reach, or "127.0.0.1"
    std::optional<quint16> webPort;  // none: the web remote is off
    std::optional<QString> rtspURL;  // none: the status stream is off
    QString camera;
    bool cameraIsTestPattern = false;
    QString microphone;
};

QStringList startupReportLines(const StartupFacts& facts);

// The path with the home folder written "~" (as a user reads it).
QString homeRelativePath(QString path);

// Prints the block once the camera side has reported its inputs (at most a
// few seconds after the first appearance).
void printStartupReportWhenReady(TolvekApp& app, const QString& logFile);

}  // namespace tolvek::app
