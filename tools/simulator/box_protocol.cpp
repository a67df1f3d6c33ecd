/*
 * Turns the host's bytes into planned replies: feed cuts them into lines ended by CR or LF, and
 * respond classifies each line as GV, DPL or other and builds timed reply chunks and a USB action
 * for the chosen misbehaviour. The only state is the partial line and the number of GV commands
 * since restart(), so restart() must be called whenever the application starts again for
 * AnswersFromNthGv to count from zero.
 */
#include "simulator/box_protocol.h"

namespace orvi::sim {

namespace {

// The firmware's line buffer is small; a runaway line without terminator is dropped.
constexpr qsizetype kMaxLine = 128;

QByteArray versionReply(const QString &version)
{
    return "RV," + version.toLatin1() + "\r\n";
}

} // namespace

// Drops a half-received line so bytes sent before a reboot cannot join the first command after it.
void BoxProtocol::restart()
{
    m_line.clear();
    m_gvSinceStart = 0;
}

QByteArray BoxProtocol::garbage()
{
    // What a port at the wrong baud rate delivers: no line structure, invalid UTF-8.
    static const QByteArray bytes("\xfe\x7f\x13\x80\xc3(\xa1~\x8f\x00\xe2\x82\xfd\xff\x0dJ\x9c", 17);
    return bytes;
}

QByteArray BoxProtocol::dplAck()
{
    return QByteArrayLiteral("OK DPL On\r\n");
}

QList<BoxResponse> BoxProtocol::feed(QByteArrayView bytes, BoxBehaviour behaviour,
                                     const QString &version, int answerFromGv)
{
    QList<BoxResponse> responses;
    // The echo copies the whole chunk at once, line endings included, in a response whose command
    // stays None; it is produced even when the chunk holds no complete line.
    if (behaviour == BoxBehaviour::EchoWithoutVersion && !bytes.isEmpty()) {
        BoxResponse echo;
        echo.chunks.append({0, bytes.toByteArray()});
        responses.append(echo);
    }
    for (const char c : bytes) {
        // Characters past the 128th are discarded but the line is still answered at its
        // terminator, so a long line arrives truncated and matches no command.
        if (c != '\r' && c != '\n') {
            if (m_line.size() < kMaxLine)
                m_line.append(c);
            continue;
        }
        // "GV\r\n" yields "GV" at the CR and an empty line at the LF; empty and blank lines
        // produce no response at all.
        const QByteArray line = m_line.trimmed();
        m_line.clear();
        if (!line.isEmpty())
            responses.append(respond(line, behaviour, version, answerFromGv));
    }
    return responses;
}

BoxResponse BoxProtocol::respond(const QByteArray &line, BoxBehaviour behaviour,
                                 const QString &version, int answerFromGv)
{
    BoxResponse response;
    if (line == "GV") {
        response.command = BoxResponse::Command::Gv;
        // GV is counted before the behaviour is looked at, so GVs sent while the box is Silent,
        // Echo or Garbage still count.
        ++m_gvSinceStart;
    } else if (line == "DPL") {
        response.command = BoxResponse::Command::Dpl;
    } else {
        response.command = BoxResponse::Command::Other;
    }

    switch (behaviour) {
    // Silent and echo answer nothing and leave the USB action at Stay, so even DPL keeps them in
    // application mode.
    case BoxBehaviour::Silent:
    case BoxBehaviour::EchoWithoutVersion:
        return response;
    // Garbage replies to every line, DPL included, and never leaves USB.
    case BoxBehaviour::Garbage:
        response.chunks.append({0, garbage()});
        return response;
    default:
        break;
    }

    if (response.command == BoxResponse::Command::Gv) {
        // With answerFromGv 3 the first two GVs get nothing and the third, where the count reaches
        // 3, gets the reply; a value of 1 or less answers the first.
        if (behaviour == BoxBehaviour::AnswersFromNthGv && m_gvSinceStart < answerFromGv)
            return response;
        if (behaviour == BoxBehaviour::SplitReply) {
            // A banner line, the version line cut in two writes, a trailer line.
            const QByteArray reply = versionReply(version);
            // For "RV,0.310\r\n" (10 bytes) cut is 5: the first write ends with "RV,0." and
            // "310\r\n" follows 40 ms later. The minimum of 4 keeps at least "RV," plus one
            // character in the first part.
            const qsizetype cut = qMax<qsizetype>(4, reply.size() / 2);
            response.chunks.append({0, "Orvi KT-7200\r\n" + reply.left(cut)});
            response.chunks.append({40, reply.mid(cut)});
            response.chunks.append({80, QByteArrayLiteral("READY\r\n")});
        } else {
            response.chunks.append({0, versionReply(version)});
        }
    } else if (response.command == BoxResponse::Command::Dpl) {
        switch (behaviour) {
        // The box still leaves USB after the detach delay, only without the acknowledgement.
        case BoxBehaviour::DplWithoutAck:
            response.usb = BoxResponse::Usb::LeaveAfterDelay;
            break;
        case BoxBehaviour::DetachBeforeAck:
            response.usb = BoxResponse::Usb::LeaveNow;
            break;
        // Lines other than GV and DPL fall through both branches and get no reply.
        default:
            response.chunks.append({0, dplAck()});
            response.usb = BoxResponse::Usb::LeaveAfterDelay;
            break;
        }
    }
    return response;
}

} // namespace orvi::sim
