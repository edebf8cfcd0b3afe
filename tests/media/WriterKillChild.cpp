// Records into the file given as the first argument until it is killed,
// printing "t=<seconds>" after every second of media appended.
#include "media/WriterTestSupport.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc < 2) return 2;
    tolvek::test::RecordingPlan plan;
    plan.width = 320;
    plan.height = 180;
    plan.seconds = 120;
    plan.lpcm = true;
    plan.metadata = true;
    plan.entries = {{0, "[97,\"0\",\"\",\"\"]"}, {5.0, "[3,\"\",\"\",\"\",\"Mark\",0,\"\",\"00:00:05.00\"]"}};
    plan.paceFactor = 4;
    plan.onSecond = [](int seconds) {
        std::printf("t=%d\n", seconds);
        std::fflush(stdout);
        return true;
    };
    const auto result = tolvek::test::recordMovie(QString::fromLocal8Bit(argv[1]), plan);
    return result.started ? 0 : 1;
}
