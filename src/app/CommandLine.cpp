#include "app/CommandLine.h"

#include "timecode/ETCResponseGWLog.h"

#include <QCommandLineParser>

namespace tolvek::app {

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
    parser.addOption(gatewayVerbose);
    parser.addPositionalArgument(QStringLiteral("url"), QStringLiteral("A link to open (such as a Dropbox sign-in)."),
                                 QStringLiteral("[url...]"));

    CommandLine line;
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
    line.verbose = parser.isSet(verbose) || qEnvironmentVariableIsSet("QT_LOGGING_RULES") ||
                   qEnvironmentVariable("TOLVEK_VERBOSE") == QLatin1String("1");
    line.linkDropbox = parser.isSet(linkDropbox);
    line.urls = parser.positionalArguments();
    return line;
}

}  // namespace tolvek::app
