#include "simulator/sim_world.h"

#include "simulator/sim_files.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/statvfs.h>

namespace orvi::sim {

namespace {

const QString kFirmwareName = QStringLiteral("Norlem_latest.bin");

struct ToolPlace {
    const char *name;
    const char *installedAt;  // below the sim folder
    const char *standIn;      // below the stand-ins folder
};

constexpr ToolPlace kTools[] = {
    {"programmer", "resources/stm32cube/bin/STM32_Programmer_CLI.exe", "STM32_Programmer_CLI"},
    {"pnputil", "windows/System32/pnputil.exe", "windows/pnputil.exe"},
    {"cmd", "windows/System32/cmd.exe", "windows/cmd.exe"},
    {"tasklist", "windows/System32/tasklist.exe", "windows/tasklist.exe"},
    {"wmic", "windows/System32/wbem/WMIC.exe", "windows/wbem/WMIC.exe"},
    {"powershell", "windows/System32/WindowsPowerShell/v1.0/powershell.exe",
     "windows/WindowsPowerShell/v1.0/powershell.exe"},
    {"pwsh", "Program Files/PowerShell/7/pwsh.exe", "windows/WindowsPowerShell/v1.0/powershell.exe"},
};

const ToolPlace *findTool(const QString &name)
{
    for (const ToolPlace &tool : kTools) {
        if (name == QLatin1String(tool.name))
            return &tool;
    }
    return nullptr;
}

// pwsh is the same stand-in as powershell and shares its mode and log.
QString toolFileBase(const QString &tool)
{
    return tool == QLatin1String("pwsh") ? QStringLiteral("powershell") : tool;
}

// Creates missing parent folders, then truncates and writes in place, so unlike
// simfiles::writeAtomically a reader may see a partial file. Returns false when open fails or a
// short write occurs.
bool writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QByteArray dummyInf()
{
    return QByteArrayLiteral(
        "; Placeholder for the STM32 DFU bootloader driver package (simulation only)\r\n"
        "[Version]\r\n"
        "Signature=\"$Windows NT$\"\r\n"
        "Class=USBDevice\r\n"
        "ClassGUID={88bae032-5a81-49f0-bc3d-a4ff138216d6}\r\n"
        "Provider=%STM%\r\n"
        "CatalogFile=STM32Bootloader.cat\r\n"
        "DriverVer=03/08/2021,2.0.0.0\r\n"
        "\r\n"
        "[Strings]\r\n"
        "STM=\"STMicroelectronics\"\r\n"
        "DFU_Desc=\"STM32  BOOTLOADER\"\r\n");
}

// A memory file system makes the many small writes and the clean-up cheap; it
// must allow running programs, since the stand-ins live in the folder.
QString temporaryParent()
{
    const QString shm = QStringLiteral("/dev/shm");
    struct statvfs info{};
    const QFileInfo folder(shm);
    // statvfs sets ST_NOEXEC for a noexec mount. In that case, or when /dev/shm is missing or
    // read-only, the system temp folder is used.
    if (folder.isDir() && folder.isWritable() && ::statvfs("/dev/shm", &info) == 0 && !(info.f_flag & ST_NOEXEC))
        return shm;
    return QDir::tempPath();
}

} // namespace

SimWorld::SimWorld()
    : m_dir(temporaryParent() + QStringLiteral("/orvi-sim-XXXXXX"))
{
    // Each step below returns at its first failure with m_error set, skipping the rest, so callers
    // must check isValid before using the folder.
    if (!m_dir.isValid()) {
        m_error = m_dir.errorString();
        return;
    }
    const QDir root(m_dir.path());
    for (const char *folder : {"box/requests", "boxes", "tools", "resources/firmware", "resources/stm32cube/bin",
                               "ProgramData", "Users/orvi/AppData/Local", "Users/orvi/AppData/Roaming",
                               "Temp", "Program Files"}) {
        root.mkpath(QLatin1String(folder));
    }
    for (const ToolPlace &tool : kTools) {
        // pwsh is skipped, so pwsh.exe exists only after restoreTool("pwsh"); every other tool
        // must install or the world is invalid.
        if (QLatin1String(tool.name) != QLatin1String("pwsh") && !restoreTool(QLatin1String(tool.name))) {
            m_error = QStringLiteral("cannot install the %1 stand-in from %2")
                          .arg(QLatin1String(tool.name), standInsDir());
            return;
        }
    }
    // The cost model's snippet, sourced by every stand-in from tools/ (it does nothing without tools/costs).
    QFile::remove(root.filePath(QStringLiteral("tools/cost-model.sh")));
    // QFile::copy does not overwrite an existing file, hence the removal just above; restoreTool
    // does the same.
    if (!QFile::copy(standInsDir() + QStringLiteral("/cost-model.sh"), root.filePath(QStringLiteral("tools/cost-model.sh")))) {
        m_error = QStringLiteral("cannot install the cost model from %1").arg(standInsDir());
        return;
    }
    const QString driver = driverDir();
    // The && chain stops at the first failed write. The driver files hold fixed filler bytes, and
    // the firmware written here is a version 0.319 image.
    bool ok = writeFile(driver + QStringLiteral("/STM32Bootloader.inf"), dummyInf())
              && writeFile(driver + QStringLiteral("/STM32Bootloader.cat"), QByteArray(512, '\x30'))
              && writeFile(driver + QStringLiteral("/x86/STTub30.sys"), QByteArray(256, '\x86'))
              && writeFile(driver + QStringLiteral("/amd64/STTub30.sys"), QByteArray(256, '\x64'))
              && writeFile(pnpDeviceModuleDir() + QStringLiteral("/PnpDevice.psd1"),
                           QByteArrayLiteral("@{ ModuleVersion = '1.0.0.0' }\r\n"))
              && writeFirmware(makeImage(QStringLiteral("0.319")));
    if (!ok)
        m_error = QStringLiteral("cannot lay out the resources in %1").arg(root.path());
}

SimWorld::~SimWorld()
{
    // Clearing in the destructor body destroys every box before any member is destroyed, so each
    // box shuts down while the sim folder still exists.
    m_boxes.clear();
}

bool SimWorld::isValid() const { return m_dir.isValid() && m_error.isEmpty(); }
QString SimWorld::errorString() const { return m_error; }
QString SimWorld::root() const { return m_dir.path(); }
QString SimWorld::resourcesDir() const { return root() + QStringLiteral("/resources"); }
QString SimWorld::firmwarePath() const { return resourcesDir() + QStringLiteral("/firmware/") + kFirmwareName; }
QString SimWorld::manifestPath() const { return firmwarePath() + QStringLiteral(".sha256"); }
QString SimWorld::programmerPath() const { return toolPath(QStringLiteral("programmer")); }
QString SimWorld::driverDir() const { return resourcesDir() + QStringLiteral("/drivers/DFU_Driver/Driver"); }
QString SimWorld::systemRoot() const { return root() + QStringLiteral("/windows"); }
QString SimWorld::pnpDeviceModuleDir() const
{
    return systemRoot() + QStringLiteral("/System32/WindowsPowerShell/v1.0/Modules/PnpDevice");
}
QString SimWorld::flashPath() const { return simfiles::flashPath(root()); }
QString SimWorld::portsPath() const { return simfiles::portsPath(root()); }

QString SimWorld::standInsDir()
{
    return QStringLiteral(ORVI_SIM_STANDINS_DIR);
}

QString SimWorld::toolPath(const QString &tool) const
{
    const ToolPlace *place = findTool(tool);
    return place ? root() + QLatin1Char('/') + QLatin1String(place->installedAt) : QString();
}

QString SimWorld::standInSource(const QString &tool) const
{
    const ToolPlace *place = findTool(tool);
    return place ? standInsDir() + QLatin1Char('/') + QLatin1String(place->standIn) : QString();
}

void SimWorld::setToolMode(const QString &tool, const QString &mode)
{
    const QString path = root() + QStringLiteral("/tools/") + toolFileBase(tool) + QStringLiteral(".mode");
    // An empty mode deletes the file. Any other mode is written atomically with a trailing
    // newline, under powershell's name for pwsh too.
    if (mode.isEmpty())
        QFile::remove(path);
    else
        simfiles::writeAtomically(path, mode.toUtf8() + '\n');
}

bool SimWorld::removeTool(const QString &tool)
{
    const QString path = toolPath(tool);
    return !path.isEmpty() && (!QFile::exists(path) || QFile::remove(path));
}

bool SimWorld::restoreTool(const QString &tool)
{
    const QString target = toolPath(tool);
    const QString source = standInSource(tool);
    // Fails for an unknown tool or a missing source, leaving any existing target untouched.
    if (target.isEmpty() || !QFile::exists(source))
        return false;
    QDir().mkpath(QFileInfo(target).absolutePath());
    QFile::remove(target);
    if (!QFile::copy(source, target))
        return false;
    // Permissions are set to rwxr-xr-x explicitly, so the copy can run as a program.
    return QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                             | QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther
                                             | QFile::ExeOther);
}

QStringList SimWorld::toolLog(const QString &tool) const
{
    const QString text = QString::fromUtf8(
        readFile(root() + QStringLiteral("/tools/") + toolFileBase(tool) + QStringLiteral(".log")));
    // A log ending in a newline splits into a final empty piece, which is dropped: "a\nb\n" gives
    // ["a", "b"], and a missing log gives an empty list.
    QStringList lines = text.split(QLatin1Char('\n'));
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

QString SimWorld::toolWorkingDir(const QString &tool) const
{
    return QString::fromUtf8(
               readFile(root() + QStringLiteral("/tools/") + toolFileBase(tool) + QStringLiteral(".cwd")))
        .trimmed();
}

void SimWorld::clearToolLogs()
{
    QDir tools(root() + QStringLiteral("/tools"));
    // Only run outputs go; .mode files and costs stay, so tool settings survive between checks.
    for (const QString &name :
         tools.entryList({QStringLiteral("*.log"), QStringLiteral("*.cwd"), QStringLiteral("*.trace")}, QDir::Files))
        tools.remove(name);
}

void SimWorld::setCostModel(const QList<std::pair<QString, double>> &costs)
{
    const QString path = root() + QStringLiteral("/tools/costs");
    if (costs.isEmpty()) {
        QFile::remove(path);
        return;
    }
    QByteArray text;
    // One "key value" line per entry with three decimals: {"flash", 1.5} gives "flash 1.500". An
    // empty list deletes the file instead.
    for (const auto &[key, value] : costs)
        text += key.toUtf8() + ' ' + QByteArray::number(value, 'f', 3) + '\n';
    simfiles::writeAtomically(path, text);
}

QList<SimWorld::ToolRun> SimWorld::costTrace() const
{
    QList<ToolRun> runs;
    const QString text = QString::fromUtf8(readFile(root() + QStringLiteral("/tools/costs.trace")));
    // Each line is "tool start end": "programmer 0.100 2.350" gives ToolRun{"programmer", 0.1,
    // 2.35}. Lines with another field count, or a number that does not parse, are skipped.
    for (const QString &line : text.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QStringList fields = line.split(QLatin1Char(' '));
        bool startOk = false, endOk = false;
        if (fields.size() != 3)
            continue;
        const ToolRun run{fields[0], fields[1].toDouble(&startOk), fields[2].toDouble(&endOk)};
        if (startOk && endOk)
            runs.append(run);
    }
    return runs;
}

QList<std::pair<QString, QString>> SimWorld::env() const
{
    return {
        {QStringLiteral("ORVI_SIM_DIR"), root()},
        {QStringLiteral("SystemRoot"), systemRoot()},
        {QStringLiteral("PROGRAMDATA"), root() + QStringLiteral("/ProgramData")},
        {QStringLiteral("LOCALAPPDATA"), root() + QStringLiteral("/Users/orvi/AppData/Local")},
        {QStringLiteral("APPDATA"), root() + QStringLiteral("/Users/orvi/AppData/Roaming")},
        {QStringLiteral("TEMP"), root() + QStringLiteral("/Temp")},
        {QStringLiteral("ProgramFiles"), root() + QStringLiteral("/Program Files")},
    };
}

QProcessEnvironment SimWorld::processEnvironment() const
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Starts from this process's environment and overrides only these variables, so PATH and the
    // rest reach the child unchanged.
    for (const auto &[name, value] : env())
        environment.insert(name, value);
    return environment;
}

void SimWorld::applyEnvironment() const
{
    // Changes this process's own environment, so the values also reach every child started later
    // without an explicit environment.
    for (const auto &[name, value] : env())
        qputenv(name.toLocal8Bit().constData(), value.toLocal8Bit());
}

QByteArray SimWorld::makeImage(const QString &version, int size)
{
    const QByteArray marker = QByteArray(kVersionMarker) + version.toLatin1() + '\0';
    // Guarantees room for the marker plus 16 bytes, however small the requested size.
    size = qMax<int>(size, int(marker.size()) + 16);
    QByteArray image(size, '\0');
    // Cortex-M vector table start: initial stack pointer, reset handler.
    const unsigned char vectors[8] = {0x00, 0x00, 0x02, 0x20, 0x99, 0x01, 0x00, 0x08};
    std::copy(std::begin(vectors), std::end(vectors), image.begin());
    // A fixed seed makes the filler depend only on position, so two images of the same size and
    // version are byte-identical and hash alike.
    quint32 state = 0x4f52u;
    for (int i = 8; i < size; ++i) {
        state = state * 1103515245u + 12345u;
        image[i] = char((state >> 16) & 0xff);
    }
    // Near the end, so an image cut short by a failed download boots without it.
    const int at = qMax(8, size - int(marker.size()) - 48);
    // With size 1024 and a 20-byte marker, at = 1024 − 20 − 48 = 956, so the marker fills bytes
    // 956–975 and 48 filler bytes follow. At the minimum size, at falls back to 8, just after the
    // vector bytes.
    image.replace(at, marker.size(), marker);
    return image;
}

QByteArray SimWorld::sha256Manifest(const QByteArray &image, const QString &fileName)
{
    // The sha256sum line format (lowercase hex digest, two spaces, file name), ended here by CRLF.
    return QCryptographicHash::hash(image, QCryptographicHash::Sha256).toHex() + "  " + fileName.toUtf8()
           + "\r\n";
}

bool SimWorld::writeFirmware(const QByteArray &image, bool withManifest)
{
    if (!writeFile(firmwarePath(), image))
        return false;
    // Without a manifest, any earlier one is deleted so its hash cannot describe the new image;
    // returns true if none existed.
    if (!withManifest)
        return !QFile::exists(manifestPath()) || QFile::remove(manifestPath());
    return writeFile(manifestPath(), sha256Manifest(image, kFirmwareName));
}

QByteArray SimWorld::flashContents() const
{
    return readFile(flashPath());
}

BoxEmulator &SimWorld::addBox(BoxOptions options)
{
    options.simDir = root();
    // Only the first box added keeps the ownsState it was given; every later box is forced not to
    // own box/.
    if (!m_boxes.empty())
        options.ownsState = false;
    auto box = std::make_unique<BoxEmulator>(std::move(options));
    // A box that fails to start is still kept and returned, with only a warning. Each box lives on
    // the heap, so the returned reference stays valid as more boxes are added.
    if (!box->start())
        qWarning("SimWorld: box %s did not start: %s", qPrintable(box->device()), qPrintable(box->errorString()));
    m_boxes.push_back(std::move(box));
    return *m_boxes.back();
}

BoxEmulator &SimWorld::box(int index) const
{
    return *m_boxes.at(size_t(index));
}

int SimWorld::boxCount() const
{
    return int(m_boxes.size());
}

BoxEmulator *SimWorld::findBox(const QString &device) const
{
    for (const auto &box : m_boxes) {
        // Matches the last part of the box's folder path or its device name. The first match in
        // adding order wins, and the result is nullptr when nothing matches.
        if (QFileInfo(box->folder()).fileName() == device || box->device() == device)
            return box.get();
    }
    return nullptr;
}

QList<BoxOptions> SimWorld::boxSet(int count, DfuSerials serials, const BoxOptions &base)
{
    QList<BoxOptions> boxes;
    for (int i = 0; i < count; ++i) {
        BoxOptions options = base;
        options.device = QStringLiteral("COM%1").arg(7 + i);
        options.usbLocation = defaultUsbLocation(options.device);
        options.usbSerial = defaultUsbSerial(options.device);
        DfuSerials kind = serials;
        // Mixed gives the first box Same, the second Differ and every later one Collide; with
        // count 3 that is COM7, COM8 and COM9, one of each kind.
        if (serials == DfuSerials::Mixed)
            kind = i == 0 ? DfuSerials::Same : i == 1 ? DfuSerials::Differ : DfuSerials::Collide;
        switch (kind) {
        case DfuSerials::Same:
        case DfuSerials::Mixed:
            options.dfuSerial = QStringLiteral("same");
            break;
        case DfuSerials::Differ: {
            QString other = options.usbSerial;
            // Overwrites characters 8 and 9, so the USB serial must be at least ten characters
            // long.
            other[8] = QLatin1Char('3');
            other[9] = QLatin1Char('2');  // 3473356B31NN -> 3473356B32NN: one byte differs
            options.dfuSerial = other;
            break;
        }
        case DfuSerials::Collide:
            options.dfuSerial = collidingDfuSerial();
            break;
        }
        boxes.append(options);
    }
    return boxes;
}

QList<BoxEmulator *> SimWorld::addBoxes(const QList<BoxOptions> &boxes)
{
    QList<BoxEmulator *> added;
    // Boxes are added in list order, so in an empty world the first entry is the one that may own
    // box/.
    for (const BoxOptions &options : boxes)
        added.append(&addBox(options));
    return added;
}

QString SimWorld::boxFolder(int index) const
{
    return box(index).folder();
}

QString SimWorld::flashPath(int index) const
{
    // The per-index readers use that box's own folder, unlike the parameterless flashPath and
    // flashContents, which always use box/.
    return simfiles::flashIn(boxFolder(index));
}

QByteArray SimWorld::flashContents(int index) const
{
    return readFile(flashPath(index));
}

BoxStateFile SimWorld::boxState(int index) const
{
    return simfiles::readStateIn(boxFolder(index));
}

} // namespace orvi::sim
