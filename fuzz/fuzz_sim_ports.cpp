// The ports file of the simulated platform: any bytes a harness (or a half-written file) leaves there.
// Invariants: exactly the lines that follow the file's rule are devices; every parsed device has a
// trimmed, non-empty name and fields free of the file's own separators; writing the parsed devices back
// out and parsing again gives the same devices.
#include "fuzz_support.h"
#include "host/sim_platform.h"

#include <QRegularExpression>

using orvi::SimPortLine;

namespace {

QString id_text(const std::optional<quint16>& id) {
    return id ? QStringLiteral("%1").arg(*id, 4, 16, QLatin1Char('0')) : QString();
}

QByteArray write_ports(const QList<SimPortLine>& lines) {
    QByteArray out;
    for (const SimPortLine& line : lines) {
        const QStringList fields = {line.entry.device, line.entry.description, id_text(line.entry.vid),
                                    id_text(line.entry.pid), line.path};
        out += fields.join(QLatin1Char('\t')).toUtf8() + '\n';
    }
    return out;
}

// The ports file's own rule for a line: five TAB-separated fields (seven with the USB location and
// serial), a device name, and ids of four hexadecimal digits or nothing (white space around fields
// tolerated).
bool follows_contract(QString line) {
    if (line.endsWith(QLatin1Char('\r'))) line.chop(1);
    const QStringList fields = line.split(QLatin1Char('\t'));
    if ((fields.size() != 5 && fields.size() != 7) || fields[0].trimmed().isEmpty()) return false;
    static const QRegularExpression usb_id(QStringLiteral("\\A([0-9A-Fa-f]{4})?\\z"));
    return usb_id.match(fields[2].trimmed()).hasMatch() && usb_id.match(fields[3].trimmed()).hasMatch();
}

bool same(const SimPortLine& a, const SimPortLine& b) {
    return a.entry.device == b.entry.device && a.entry.description == b.entry.description &&
           a.entry.vid == b.entry.vid && a.entry.pid == b.entry.pid && a.path == b.path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray content(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const QList<SimPortLine> lines = orvi::parse_sim_ports(content);

    qsizetype valid = 0;
    for (const QString& line : QString::fromUtf8(content).split(QLatin1Char('\n'))) valid += follows_contract(line);
    ORVI_FUZZ_CHECK(lines.size() == valid);
    for (const SimPortLine& line : lines) {
        ORVI_FUZZ_CHECK(!line.entry.device.isEmpty());
        ORVI_FUZZ_CHECK(line.entry.device == line.entry.device.trimmed());
        ORVI_FUZZ_CHECK(line.path == line.path.trimmed());
        for (const QString& field : {line.entry.device, line.entry.description, line.path}) {
            ORVI_FUZZ_CHECK(!field.contains(QLatin1Char('\t')) && !field.contains(QLatin1Char('\n')));
        }
    }

    const QList<SimPortLine> again = orvi::parse_sim_ports(write_ports(lines));
    ORVI_FUZZ_CHECK(again.size() == lines.size());
    for (qsizetype i = 0; i < lines.size(); ++i) ORVI_FUZZ_CHECK(same(lines[i], again[i]));
    return 0;
}
