#pragma once

// The box's line protocol, apart from any I/O: bytes in, planned replies out.
// The emulator executes the plan (timed writes, leaving USB).

#include "simulator/box_options.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>

namespace orvi::sim {

struct ReplyChunk {
    int afterMs = 0;  // delay after the command arrived
    QByteArray bytes;
};

struct BoxResponse {
    enum class Command { None, Gv, Dpl, Other };
    enum class Usb { Stay, LeaveAfterDelay, LeaveNow };

    Command command = Command::None;
    QList<ReplyChunk> chunks;
    Usb usb = Usb::Stay;
};

class BoxProtocol
{
public:
    // The application (re)starts: no partial line, no GV seen yet.
    void restart();

    // Bytes from the host. Commands end at CR or LF; "DPL\r" carries no LF.
    QList<BoxResponse> feed(QByteArrayView bytes, BoxBehaviour behaviour, const QString &version,
                            int answerFromGv);

    static QByteArray garbage();
    static QByteArray dplAck();

private:
    BoxResponse respond(const QByteArray &line, BoxBehaviour behaviour, const QString &version,
                        int answerFromGv);

    QByteArray m_line;
    int m_gvSinceStart = 0;
};

} // namespace orvi::sim
