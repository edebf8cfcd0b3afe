#pragma once
// The session description (SDP) of one stream for a DESCRIBE reply: the
// stream's name, control id, bit rate, picture size, profile-level-id and
// parameter sets, read from the stream's H.264 configuration record.
//
// Pure apart from the random session number; any thread.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>

namespace tolvek::rtsp {

struct RTSPStreamDescriptionInput {
    QString sessionName;  // "Tolvek Status Stream"
    QString controlId;    // "streamid=2"
    int64_t bitrate = 0;  // bits per second
    QByteArray configRecord;
    QString localAddress;  // dotted IPv4 of the connection's local end
};

// The sixteen lines; empty when the record holds no usable sequence parameter
// set (printing "[RTSP] Failed to parse SPS from avcC" when it does not parse).
QStringList makeSessionDescription(const RTSPStreamDescriptionInput& input);

}  // namespace tolvek::rtsp
