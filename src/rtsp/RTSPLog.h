#pragma once
// The diagnosis lines of the status stream ("[RTSP] ", "[RTSPStreaming] ",
// "[H264Encoder] " and their texts) go to standard output, one line each.
// Tests may install a sink that receives every line as well.
//
// Any thread.

#include <QString>

#include <functional>

namespace tolvek::rtsp {

void printLine(const QString& line);

// Installs (or, with an empty function, removes) a sink that sees every line
// after it has been written. For tests.
void setLineSinkForTesting(std::function<void(const QString&)> sink);

}  // namespace tolvek::rtsp
