// The display check: which platform and display it judges, where the
// options come from, and the sentence a user gets. A display that can be
// opened is shown by the program's own start under an X server (e2e).

#include "platform/gui/DisplayCheck.h"

#include <gtest/gtest.h>

#include <QFileInfo>

namespace tolvek {
namespace {

// A display number no X server listens on in this network namespace.
QString absentDisplay() {
    for (int n = 240; n < 400; ++n)
        if (!QFileInfo::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(n))) return QStringLiteral(":%1").arg(n);
    return QStringLiteral(":399");
}

TEST(DisplayCheck, JudgesOnlyTheX11PlatformAndReadsQtsOwnOptions) {
    const QString absent = absentDisplay();
    struct Case {
        const char* what;
        QStringList arguments;
        DisplayVariables variables;
        const char* problemStart;  // nullptr: no problem
    };
    const QList<Case> cases = {
        {"nothing set", {"tolvek"}, {}, "no display to open the window on: DISPLAY is not set."},
        {"an option, no display", {"tolvek", "--verbose"}, {}, "no display to open the window on"},
        {"no server there", {"tolvek"}, {{}, absent, {}}, "cannot open the display \""},
        {"-display overrides DISPLAY", {"tolvek", "-display", absent}, {}, "cannot open the display \""},
        {"--display=", {"tolvek", "--display=" + absent}, {}, "cannot open the display \""},
        {"QT_QPA_PLATFORM offscreen", {"tolvek"}, {"offscreen", {}, {}}, nullptr},
        {"-platform offscreen", {"tolvek", "-platform", "offscreen"}, {}, nullptr},
        {"-platform=vnc", {"tolvek", "-platform=vnc"}, {"xcb", {}, {}}, nullptr},
        {"the option beats the variable", {"tolvek", "-platform", "xcb"}, {"offscreen", {}, {}}, "no display"},
        {"xcb with options", {"tolvek"}, {"xcb:nograb", {}, {}}, "no display"},
        {"after --, not an option", {"tolvek", "--", "-platform", "offscreen"}, {}, "no display"},
        {"a Wayland session only", {"tolvek"}, {{}, {}, "wayland-0"}, nullptr},
        {"X asked for in a Wayland session", {"tolvek"}, {"xcb", {}, "wayland-0"}, "no display"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString problem = displayProblem(c.arguments, c.variables);
        if (!c.problemStart) {
            EXPECT_TRUE(problem.isEmpty()) << problem.toStdString();
            continue;
        }
        EXPECT_TRUE(problem.startsWith(QString::fromUtf8(c.problemStart))) << problem.toStdString();
    }
    EXPECT_TRUE(displayProblem({"tolvek"}, {{}, absent, {}}).contains(absent));
}

}  // namespace
}  // namespace tolvek
