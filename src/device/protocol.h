// The box's command set on its virtual COM port: the bytes of GV and DPL, how replies are recognised,
// how version texts compare, and the probe that tells a box from any other USB serial device.
#pragma once

#include "log/log_format.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

namespace orvi {

class SerialLink;

// Get version. The firmware answers "RV,{version}".
inline const QByteArray GV_CMD = QByteArrayLiteral("GV\r\n");
// Restart into the DFU bootloader. The firmware's command parser expects CR alone here, not CR LF.
inline const QByteArray DPL_CMD = QByteArrayLiteral("DPL\r");
inline const QString DPL_ACK = QStringLiteral("OK DPL On");

// Received bytes as text: UTF-8 with undecodable bytes replaced, white space trimmed at both ends.
QString decode_reply(const QByteArray& bytes);
// The decoded text split into its lines (CR LF, LF or CR), as the box sends several per reply; no lines
// for an empty text.
QStringList reply_lines(const QString& text);

// The version in the first "RV," followed by digits and dots, or nullopt (text around it is ignored).
std::optional<QString> parse_version_report(const QString& text);
// The same on raw bytes (the probe matches before decoding).
bool contains_version_report(const QByteArray& bytes);

// A version split at "." into its decimal pieces, each without leading zeros; nullopt when a piece is not
// a decimal number (an empty piece from a trailing dot included).
std::optional<QStringList> parse_version(const QString& version);
// Negative, zero or positive as a < b, a == b, a > b, piece by piece; a proper prefix is the smaller.
// Both must parse.
int compare_versions(const QStringList& a, const QStringList& b);
// True when the version is at least MIN_NEW_HW_VERSION (the KT-7200 generation); an unparseable version
// is the legacy generation.
bool is_new_hardware(const QString& version);

// Lower-case two-digit hexadecimal bytes separated by single spaces; at most `limit` bytes when given.
QString hex_dump(const QByteArray& bytes, qsizetype limit = -1);

// Reads from `link` for `seconds`, in reads of up to 256 bytes with a short pause after an empty read.
// The window always lasts its full length. Serial errors propagate.
QByteArray listen_window(SerialLink& link, double seconds);

using ProbeLogFn = std::function<void(const QString& message, LogTag tag)>;

// Opens `device`, sends GV and reports whether a version report came back within `timeout` seconds (the
// probe timeout of the timings when not given). Serial failures never escape: each outcome gives false
// (or true) and one log line through `log_fn`, when given.
bool probe_port_for_orvi(const QString& device, int baud = 115200, std::optional<double> timeout = std::nullopt,
                         const ProbeLogFn& log_fn = {});

}  // namespace orvi
