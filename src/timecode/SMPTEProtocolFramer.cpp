/*
 * Checks one datagram from the outside in: prefix, then line ending, then the hexadecimal text
 * between them, which MIDITimecode parses. The first check that fails decides the error, and
 * description() turns that error into text.
 */
#include "timecode/SMPTEProtocolFramer.h"

namespace tolvek {

QString description(SMPTEFramerError error) {
    switch (error) {
        case SMPTEFramerError::unrecognisedData:
            return QStringLiteral("Unrecognised SMPTE data");
        case SMPTEFramerError::unrecognisedTerminator:
            return QStringLiteral("Unrecognised SMPTE terminator");
        case SMPTEFramerError::invalidFullMessageHexString:
            return QStringLiteral("Invalid MIDI Full Frame hex string");
    }
    return QString();
}

namespace SMPTEProtocolFramer {

Result<MIDITimecode, SMPTEFramerError> decodeMessage(QByteArrayView datagram) {
    constexpr QByteArrayView kPrefix("MIDI ");
    const qsizetype n = datagram.size();
    // The length test also keeps the two reads from the end in range: at 6 bytes, n - 2 is index
    // 4, the prefix's space.
    if (n < 6 || !datagram.startsWith(kPrefix)) return SMPTEFramerError::unrecognisedData;

    const char last = datagram[n - 1];
    const char beforeLast = datagram[n - 2];
    qsizetype bodyEnd;
    // With no line ending the body runs to the end; otherwise the CR, LF or CR LF is cut. "MIDI "
    // followed by CR LF has n = 7, so bodyEnd is 5 and the body is empty.
    if (beforeLast == 'f' && last == '7')
        bodyEnd = n;
    else if (beforeLast == '7' && (last == '\r' || last == '\n'))
        bodyEnd = n - 1;
    else if (beforeLast == '\r' && last == '\n')
        bodyEnd = n - 2;
    else
        return SMPTEFramerError::unrecognisedTerminator;

    const QByteArrayView body = datagram.sliced(kPrefix.size(), std::max<qsizetype>(0, bodyEnd - kPrefix.size()));
    // The full-frame text is plain ASCII; any other byte (valid UTF-8 or not)
    // cannot parse.
    for (char ch : body) {
        if (static_cast<unsigned char>(ch) > 0x7F) return SMPTEFramerError::invalidFullMessageHexString;
    }
    // fromLatin1 maps each byte to one character, which is exact here because the loop has let
    // only ASCII through.
    const auto timecode = MIDITimecode::fromFullFrame(QString::fromLatin1(body));
    if (!timecode) return SMPTEFramerError::invalidFullMessageHexString;
    return *timecode;
}

}  // namespace SMPTEProtocolFramer
}  // namespace tolvek
