// The command line: the test camera's picture file and size, and what a
// malformed size does.

#include "app/CommandLine.h"

#include <gtest/gtest.h>

using namespace tolvek::app;

// Runs the parser over a table of argument lists, so a new case is one more row. The two camera
// options are tried with the value as a separate argument and joined by an equals sign.
TEST(CommandLine, TestCameraFileAndSize) {
    struct Case {
        QStringList arguments;
        CommandLine::Action action;
        QString file;
        QSize size;
    };
    const Case cases[] = {
        {{}, CommandLine::Action::run, {}, {}},
        {{"--test-camera-file", "/tmp/p.yuyv"}, CommandLine::Action::run, "/tmp/p.yuyv", {}},
        {{"--test-camera-file=/tmp/p.yuyv", "--test-camera-size=3840x2160"},
         CommandLine::Action::run,
         "/tmp/p.yuyv",
         {3840, 2160}},
        {{"--test-camera-size", "1280x720"}, CommandLine::Action::run, {}, {1280, 720}},
        {{"--test-camera-size", "1921x1080"}, CommandLine::Action::error, {}, {}},
        {{"--test-camera-size", "8194x2160"}, CommandLine::Action::error, {}, {}},
        {{"--test-camera-size", "0x0"}, CommandLine::Action::error, {}, {}},
        {{"--test-camera-size", "1920*1080"}, CommandLine::Action::error, {}, {}},
        {{"--test-camera-size", "-1920x1080"}, CommandLine::Action::error, {}, {}},
    };
    for (const Case& c : cases) {
        // The program name goes first, as in a real argument list; the rows hold just what follows
        // it.
        const CommandLine line = parseCommandLine(QStringList{"tolvek"} + c.arguments);
        const QString shown = c.arguments.join(' ');
        EXPECT_EQ(line.action, c.action) << shown.toStdString();
        // Every error row concerns the size option, so the message must name it. A row with
        // another kind of error would fail here. The file and size of an error row are not
        // compared.
        if (c.action == CommandLine::Action::error) {
            EXPECT_TRUE(line.text.contains("--test-camera-size")) << line.text.toStdString();
            continue;
        }
        EXPECT_EQ(line.testCameraFile, c.file) << shown.toStdString();
        // A row with {} expects a default QSize, which is -1 by -1 and invalid, not 0 by 0.
        EXPECT_EQ(line.testCameraSize, c.size) << shown.toStdString();
    }
}

TEST(CommandLine, HelpNamesTheTestCameraOptions) {
    const CommandLine line = parseCommandLine({"tolvek", "--help"});
    // Stops here if help was not chosen, as the text would then be something else.
    ASSERT_EQ(line.action, CommandLine::Action::help);
    EXPECT_TRUE(line.text.contains("--test-camera-file <file>"));
    EXPECT_TRUE(line.text.contains("--test-camera-size <WIDTHxHEIGHT>"));
}
