#pragma once
// SIGINT and SIGTERM end the event loop, so the program quits as it does
// when its window closes: the objects are released in order and every
// thread is joined.

class QCoreApplication;

namespace tolvek::app {

void quitOnTerminationSignals(QCoreApplication& app);

}  // namespace tolvek::app
