// Stages one file as an upload preparation does, for the kill test:
// uploads_stage_child <source> <staging folder>. Exits 0 when staged.

#include "uploads/UploadPreparation.h"

#include <QCoreApplication>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc != 3) return 2;
    return tolvek::stageFile(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[1]), "Hamlet 1.mov") ? 0 : 1;
}
