/*
 * Turns the argument list into one CommandLine value that tells the caller what to do, without
 * printing or exiting itself. All options are declared first, then parsed in one go; the outcome
 * is tested in the order error, help, version, run, and the first that applies returns. For the
 * first three, text holds the finished output, while run carries the settings and URLs. Two
 * environment variables can also switch on the verbose log.
 */
#include "app/CommandLine.h"

#include "timecode/ETCResponseGWLog.h"

#include <QCommandLineParser>
#include <QRegularExpression>

namespace tolvek::app {

namespace {

// "WIDTHxHEIGHT", both even, from 16 to 8192.
QSize pictureSize(const QString& text) {
    // At most four digits per side, so toInt cannot overflow; the range check below still has to
    // refuse values such as 9000.
    static const QRegularExpression form(QStringLiteral("^([0-9]{2,4})x([0-9]{2,4})$"));
    const auto match = form.match(text);
    if (!match.hasMatch()) return {};
    const int width = match.captured(1).toInt(), height = match.captured(2).toInt();
    // 640x480 passes; 640x481 fits the form but is odd, so the result is an invalid QSize, which
    // the caller takes as a refusal.
    auto usable = [](int v) { return v >= 16 && v <= 8192 && v % 2 == 0; };
    return usable(width) && usable(height) ? QSize(width, height) : QSize();
}

}  // namespace

QString versionLine() { return QStringLiteral("Tolvek ") + QStringLiteral(TOLVEK_VERSION); }

CommandLine parseCommandLine(const QStringList& arguments) {
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Films the show with its live state burnt into every frame.\n"
                       "A second start hands its URL to the running program and exits."));
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Shows this help and exits."));
    const QCommandLineOption version({QStringLiteral("v"), QStringLiteral("version")},
                                     QStringLiteral("Shows the version and exits."));
    const QCommandLineOption verbose(QStringLiteral("verbose"),
                                     QStringLiteral("Prints the developer log to standard output."));
    const QCommandLineOption linkDropbox(
        QStringLiteral("link-dropbox"),
        QStringLiteral("Opens the Dropbox sign-in in the browser, to link an account for uploads."));
    parser.addOption(help);
    parser.addOption(linkDropbox);
    parser.addOption(version);
    parser.addOption(verbose);
    // Read by the timecode gateway itself, which logs every step it takes.
    const QCommandLineOption gatewayVerbose(QString::fromLatin1(kETCResponseGWVerboseArgument).mid(2),
                                            QStringLiteral("Logs every step of the ETC Response gateway."));
    // Added so that parse() does not refuse the option as unknown; nothing of it is copied into
    // the result.
    parser.addOption(gatewayVerbose);
    const QCommandLineOption testCameraFile(
        QStringLiteral("test-camera-file"),
        QStringLiteral("Without a camera, films the raw YUYV pictures of <file> in a loop instead of the test "
                       "pattern."),
        QStringLiteral("file"));
    const QCommandLineOption testCameraSize(
        QStringLiteral("test-camera-size"),
        QStringLiteral("The size of the test camera's pictures (default 1920x1080)."), QStringLiteral("WIDTHxHEIGHT"));
    parser.addOption(testCameraFile);
    parser.addOption(testCameraSize);
    parser.addPositionalArgument(QStringLiteral("url"), QStringLiteral("A link to open (such as a Dropbox sign-in)."),
                                 QStringLiteral("[url...]"));

    CommandLine line;
    // parse() only reports a problem, where process() would print it and end the program. An
    // unknown option therefore wins over --help on the same line.
    if (!parser.parse(arguments)) {
        line.action = CommandLine::Action::error;
        line.text = QStringLiteral("tolvek: %1\nTry 'tolvek --help'.\n").arg(parser.errorText());
        return line;
    }
    if (parser.isSet(help)) {
        line.action = CommandLine::Action::help;
        // Without an application object the parser names no program.
        line.text = parser.helpText().replace(QStringLiteral("<executable_name>"), QStringLiteral("tolvek"));
        return line;
    }
    if (parser.isSet(version)) {
        line.action = CommandLine::Action::version;
        line.text = versionLine() + QLatin1Char('\n');
        return line;
    }
    // QT_LOGGING_RULES counts even when set to an empty text, TOLVEK_VERBOSE only when it is
    // exactly 1.
    line.verbose = parser.isSet(verbose) || qEnvironmentVariableIsSet("QT_LOGGING_RULES") ||
                   qEnvironmentVariable("TOLVEK_VERBOSE") == QLatin1String("1");
    line.linkDropbox = parser.isSet(linkDropbox);
    line.testCameraFile = parser.value(testCameraFile);
    // An invalid size means "use the default" to the reader of the result, so a missing option and
    // a bad value must be told apart here: the first passes, the second becomes an error.
    if (parser.isSet(testCameraSize)) {
        line.testCameraSize = pictureSize(parser.value(testCameraSize));
        if (!line.testCameraSize.isValid()) {
            line.action = CommandLine::Action::error;
            line.text = QStringLiteral("tolvek: --test-camera-size takes WIDTHxHEIGHT, even numbers from 16 to 8192, "
                                       "not \"%1\"\nTry 'tolvek --help'.\n")
                            .arg(parser.value(testCameraSize));
            return line;
        }
    }
    line.urls = parser.positionalArguments();
    return line;
}

}  // namespace tolvek::app
