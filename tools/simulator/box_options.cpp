/*
 * Maps box modes and misbehaviours to and from their command-line names, and fills in what a box
 * reports when its options leave a value empty: port description, firmware version, USB location
 * and serial numbers. It also checks user-given serials and locations against a small character
 * set and reads the version stored in a flash image. Every function here is stateless and reads
 * only its arguments.
 */
#include "simulator/box_options.h"

#include <array>
#include <cstring>
#include <utility>

namespace orvi::sim {

namespace {

// Twelve entries, one per behaviour; behaviourFromName matches these names exactly and
// case-sensitively, so a behaviour left out here would get an empty name and could not be chosen
// by name.
constexpr std::array<std::pair<BoxBehaviour, const char *>, 12> kBehaviourNames{{
    {BoxBehaviour::Normal, "normal"},
    {BoxBehaviour::Silent, "silent"},
    {BoxBehaviour::Garbage, "garbage"},
    {BoxBehaviour::EchoWithoutVersion, "echo"},
    {BoxBehaviour::SplitReply, "split-reply"},
    {BoxBehaviour::AnswersFromNthGv, "nth-gv"},
    {BoxBehaviour::DplWithoutAck, "dpl-no-ack"},
    {BoxBehaviour::DetachBeforeAck, "detach-before-ack"},
    {BoxBehaviour::LegacyVersion, "legacy"},
    {BoxBehaviour::GenericDescription, "generic-description"},
    {BoxBehaviour::Flood, "flood"},
    {BoxBehaviour::PortHeld, "port-held"},
}};

constexpr std::array<std::pair<BoxMode, const char *>, 3> kModeNames{{
    {BoxMode::App, "app"},
    {BoxMode::Dfu, "dfu"},
    {BoxMode::Gone, "gone"},
}};

} // namespace

// Linear search; a value not in the table yields an empty string.
QString modeName(BoxMode mode)
{
    for (const auto &[value, name] : kModeNames) {
        if (value == mode)
            return QString::fromLatin1(name);
    }
    return {};
}

// Exact comparison, so "App" or "APP" gives nullopt rather than BoxMode::App.
std::optional<BoxMode> modeFromName(const QString &name)
{
    for (const auto &[value, text] : kModeNames) {
        if (name == QLatin1String(text))
            return value;
    }
    return std::nullopt;
}

QString behaviourName(BoxBehaviour behaviour)
{
    for (const auto &[value, name] : kBehaviourNames) {
        if (value == behaviour)
            return QString::fromLatin1(name);
    }
    return {};
}

std::optional<BoxBehaviour> behaviourFromName(const QString &name)
{
    for (const auto &[value, text] : kBehaviourNames) {
        if (name == QLatin1String(text))
            return value;
    }
    return std::nullopt;
}

// An explicit description wins over the GenericDescription behaviour; otherwise the device name
// goes in the parentheses, e.g. COM7 gives "STMicroelectronics Virtual COM Port (COM7)".
QString effectiveDescription(const BoxOptions &options)
{
    if (!options.description.isEmpty())
        return options.description;
    // Without the maker's virtual-COM-port driver Windows names the port generically.
    if (options.behaviour == BoxBehaviour::GenericDescription)
        return QStringLiteral("USB Serial Device (%1)").arg(options.device);
    return QStringLiteral("STMicroelectronics Virtual COM Port (%1)").arg(options.device);
}

// LegacyVersion overrides whatever options.version holds.
QString effectiveVersion(const BoxOptions &options)
{
    if (options.behaviour == BoxBehaviour::LegacyVersion)
        return QStringLiteral("0.250");
    return options.version;
}

// Collects every digit in order, so COM12 gives "1-1.12" and a name without digits gives "1-1.1".
// QChar::isDigit also accepts non-ASCII digits.
QString defaultUsbLocation(const QString &device)
{
    QString digits;
    for (const QChar c : device) {
        if (c.isDigit())
            digits += c;
    }
    return QStringLiteral("1-1.") + (digits.isEmpty() ? QStringLiteral("1") : digits);
}

// Only ASCII digits count, and only the last two: COM7 gives 07, COM123 gives 23, a name without
// digits gives 00, always padded to two places.
QString defaultUsbSerial(const QString &device)
{
    QString digits;
    for (const QChar c : device) {
        if (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
            digits += c;
    }
    const int number = digits.isEmpty() ? 0 : digits.right(2).toInt();
    return QStringLiteral("3473356B31%1").arg(number, 2, 10, QLatin1Char('0'));
}

QString effectiveUsbLocation(const BoxOptions &options)
{
    return options.usbLocation.isEmpty() ? defaultUsbLocation(options.device) : options.usbLocation;
}

QString effectiveUsbSerial(const BoxOptions &options)
{
    return options.usbSerial.isEmpty() ? defaultUsbSerial(options.device) : options.usbSerial;
}

// An empty value or the word "same" means the DFU device reports the COM port's serial, itself
// possibly derived from the device name.
QString effectiveDfuSerial(const BoxOptions &options)
{
    if (options.dfuSerial.isEmpty() || options.dfuSerial == QLatin1String("same"))
        return effectiveUsbSerial(options);
    return options.dfuSerial;
}

namespace {

// True when text is 1 to maxSize characters, each an ASCII letter or digit or one of the
// characters in extra.
bool onlyOf(const QString &text, int maxSize, const char *extra)
{
    if (text.isEmpty() || text.size() > maxSize)
        return false;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        const bool alnum = (u >= u'0' && u <= u'9') || (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z');
        // The u > 127 test comes first so the char cast never truncates a wider character into a
        // listed one; u == 0 is needed because strchr finds the terminating NUL and would
        // otherwise accept it.
        if (!alnum && (u > 127 || !std::strchr(extra, char(u)) || u == 0))
            return false;
    }
    return true;
}

} // namespace

bool isUsableUsbSerial(const QString &text)
{
    return onlyOf(text, 64, "_.-");
}

bool isUsableUsbLocation(const QString &text)
{
    return onlyOf(text, 128, "_.-#()");
}

// For an image holding "ORVI-FW-VERSION:0.310\0" this returns "0.310". A marker followed by no
// digit or dot returns an empty string, not "0.000".
QString versionFromImage(const QByteArray &image)
{
    const qsizetype at = image.indexOf(kVersionMarker);
    if (at < 0)
        return QStringLiteral("0.000");
    // sizeof counts the array's terminating NUL, so one is subtracted to land on the first byte
    // after the colon.
    qsizetype end = at + qsizetype(sizeof(kVersionMarker) - 1);
    const qsizetype begin = end;
    while (end < image.size() && ((image[end] >= '0' && image[end] <= '9') || image[end] == '.'))
        ++end;
    return QString::fromLatin1(image.mid(begin, end - begin));
}

} // namespace orvi::sim
