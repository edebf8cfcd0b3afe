/*
 * Builds the SDP text line by line from one input struct. The configuration record is split into
 * its parameter sets, the sequence set is parsed for profile, level and picture size, and the raw
 * bytes of both sets are repeated in base64 so that a player can set up its decoder before the
 * first packet. The caller has to treat an empty list as "no description yet".
 */
#include "rtsp/RTSPSessionDescription.h"

#include "rtsp/H264ParameterSets.h"
#include "rtsp/RTPPacketiser.h"
#include "rtsp/RTSPLog.h"

#include <QRandomGenerator>

#include <algorithm>

namespace tolvek::rtsp {

QStringList makeSessionDescription(const RTSPStreamDescriptionInput& input) {
    if (input.configRecord.isEmpty() || input.localAddress.isEmpty()) return {};
    ParsedAVCConfiguration parsed = parseAVCConfigurationRecord(input.configRecord);
    // A record lacking either set ends here silently; the message below is kept for a sequence set
    // that is present but does not parse.
    if (!parsed.sps || !parsed.pps) return {};
    const std::optional<SPSInfo> sps = parseSequenceParameterSet(*parsed.sps);
    if (!sps) {
        printLine(QStringLiteral("[RTSP] Failed to parse SPS from avcC"));
        return {};
    }
    const int pt = RTPSession::kPayloadType;
    // One random number serves as both session id and version in the "o=" line.
    const QString session = QString::number(QRandomGenerator::system()->generate());
    // Figures written as 32-bit values elsewhere are held within that range here too.
    const int64_t bitrate = std::clamp<int64_t>(input.bitrate, 0, 0xFFFFFFFFLL);
    // Three bytes as two hex digits each: profile 66, flags 0xC0 and level 31 give "42c01f". The
    // zero fill keeps the length at six digits.
    const QString profileLevelId = QStringLiteral("%1%2%3")
                                       .arg(sps->profileIdc & 0xFF, 2, 16, QLatin1Char('0'))
                                       .arg(sps->constraintFlags, 2, 16, QLatin1Char('0'))
                                       .arg(sps->levelIdc & 0xFF, 2, 16, QLatin1Char('0'));
    // The packet rate is an integer division plus one, so it is never zero: 1000000 / 9600 + 1
    // gives "105.0000".
    return {
        QStringLiteral("v=0"),
        QStringLiteral("o=- %1 %1 IN IP4 %2").arg(session, input.localAddress),
        QStringLiteral("s=") + input.sessionName,
        QStringLiteral("c=IN IP4 0.0.0.0"),
        QStringLiteral("t=0 0"),
        QStringLiteral("a=control:*"),
        QStringLiteral("m=video 0 RTP/AVP %1").arg(pt),
        QStringLiteral("b=TIAS:%1").arg(bitrate),
        QStringLiteral("a=maxprate:%1.0000").arg(bitrate / 9600 + 1),
        QStringLiteral("a=control:") + input.controlId,
        QStringLiteral("a=rtpmap:%1 H264/%2").arg(pt).arg(RTPSession::kClockRate),
        QStringLiteral("a=mimetype:string;\"video/H264\""),
        QStringLiteral("a=framesize:%1 %2-%3").arg(pt).arg(sps->pictureWidth).arg(sps->pictureHeight),
        QStringLiteral("a=Width:integer;%1").arg(sps->pictureWidth),
        QStringLiteral("a=Height:integer;%1").arg(sps->pictureHeight),
        QStringLiteral("a=fmtp:%1 packetization-mode=1;profile-level-id=%2;sprop-parameter-sets=%3,%4")
            .arg(pt)
            .arg(profileLevelId, QString::fromLatin1(parsed.sps->data().toBase64()),
                 QString::fromLatin1(parsed.pps->data().toBase64())),
    };
}

}  // namespace tolvek::rtsp
