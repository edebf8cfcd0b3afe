/*
 * Builds the status texts that carry the RX ID and draws the first SLP transaction identifier of a
 * run.
 */
#include "timecode/ETCResponseGWRun.h"

#include <QRandomGenerator>

namespace tolvek {

QString etcResponseGWListeningText(int rxID) { return QStringLiteral("ETC Response Listening (RX ID %1)").arg(rxID); }
QString etcResponseGWListeningFailedText(int rxID) {
    return QStringLiteral("ETC Response Listening Failed (RX ID %1)").arg(rxID);
}
QString etcResponseGWConnectedText(int rxID) { return QStringLiteral("ETC Response Connected (RX ID %1)").arg(rxID); }
QString etcResponseGWReceivingText(int rxID) { return QStringLiteral("ETC Response Receiving (RX ID %1)").arg(rxID); }

uint16_t ETCResponseGWRuntimeState::randomSLPXID() {
    // bounded(65535) gives 0 to 65534, so adding 1 yields 1 to 65535 and 0 cannot occur.
    return static_cast<uint16_t>(1 + QRandomGenerator::global()->bounded(65535));
}

}  // namespace tolvek
