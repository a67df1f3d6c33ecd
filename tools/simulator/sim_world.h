#pragma once

// A complete simulated host for tests and the demo: a temporary ORVI_SIM_DIR
// with the package's resource layout (firmware image and manifest, the
// programmer stand-in, the DFU driver package), the Windows tool stand-ins
// below windows/System32, per-user folders, and any number of emulated boxes.
//
// Nothing global is changed by construction; env() / processEnvironment()
// give the variables a product run needs, applyEnvironment() sets them in
// this process on request.

#include "simulator/box_emulator.h"
#include "simulator/sim_files.h"

#include <QByteArray>
#include <QList>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>
#include <utility>
#include <vector>

namespace orvi::sim {

class SimWorld
{
public:
    SimWorld();
    ~SimWorld();  // stops the boxes first, then removes the folder
    SimWorld(const SimWorld &) = delete;
    SimWorld &operator=(const SimWorld &) = delete;

    bool isValid() const;
    QString errorString() const;

    QString root() const;            // ORVI_SIM_DIR
    QString resourcesDir() const;    // root/resources
    QString firmwarePath() const;    // resources/firmware/Norlem_latest.bin
    QString manifestPath() const;    // firmwarePath() + ".sha256"
    QString programmerPath() const;  // resources/stm32cube/bin/STM32_Programmer_CLI.exe
    QString driverDir() const;       // resources/drivers/DFU_Driver/Driver
    QString systemRoot() const;      // root/windows (what SystemRoot names)
    // The PnpDevice module of Windows PowerShell (its manifest PnpDevice.psd1 inside):
    // systemRoot()/System32/WindowsPowerShell/v1.0/Modules/PnpDevice. Remove it to make the import fail.
    QString pnpDeviceModuleDir() const;
    QString flashPath() const;       // box/flash.bin (the first box's)
    QString portsPath() const;       // root/ports

    // Tools by short name: programmer, pnputil, cmd, tasklist, wmic, powershell,
    // and pwsh (PowerShell 7 below ProgramFiles; absent until restoreTool("pwsh")).
    QString toolPath(const QString &tool) const;
    void setToolMode(const QString &tool, const QString &mode);  // empty mode: normal behaviour
    bool removeTool(const QString &tool);   // the tool is missing on this host
    bool restoreTool(const QString &tool);  // (re)install the stand-in
    QStringList toolLog(const QString &tool) const;  // one line of arguments per run
    QString toolWorkingDir(const QString &tool) const;  // of the last run (Windows tools)
    void clearToolLogs();  // also the cost model's trace

    // The stand-ins' cost model: (tool, start-up seconds) pairs, plus ("download-bytes-per-second", rate)
    // for the programmer's writes; an empty list removes it. While one is set, every run is traced.
    void setCostModel(const QList<std::pair<QString, double>> &costs);
    struct ToolRun {
        QString tool;
        double start = 0;  // wall-clock seconds since the epoch, as the stand-in saw them
        double end = 0;
    };
    QList<ToolRun> costTrace() const;  // the runs since the last clearToolLogs(), in the order they ended

    // ORVI_SIM_DIR, SystemRoot, PROGRAMDATA, LOCALAPPDATA, APPDATA, TEMP, ProgramFiles.
    QList<std::pair<QString, QString>> env() const;
    QProcessEnvironment processEnvironment() const;  // this process's environment plus env()
    void applyEnvironment() const;

    // A deterministic firmware image carrying "ORVI-FW-VERSION:{version}" near its end.
    static QByteArray makeImage(const QString &version, int size = 8192);
    static QByteArray sha256Manifest(const QByteArray &image, const QString &fileName);
    // Replaces the packaged image (and its manifest, or removes the manifest).
    bool writeFirmware(const QByteArray &image, bool withManifest = true);
    QByteArray flashContents() const;

    // Boxes share the ports file; the first one added owns box/ (its state, requests and flash), every
    // further one has boxes/DEVICE. The box is started; options.simDir is filled in, ownsState set.
    BoxEmulator &addBox(BoxOptions options = {});
    BoxEmulator &box(int index = 0) const;
    int boxCount() const;
    // The box started under `device` (the name it was given, also after a boot under another name), or null.
    BoxEmulator *findBox(const QString &device) const;

    // How the DFU serial numbers of a set of boxes relate to their COM ports' serial numbers.
    enum class DfuSerials {
        Same,     // each DFU device reports its COM port's serial (F2/F4-class parts): pairing is certain
        Differ,   // each reports another serial of its own (a byte differs): unique, but no cross-check
        Collide,  // all report the same constant (FFFFFFFEFFFF), as some bootloaders do on every unit
        Mixed,    // box 1 Same, box 2 Differ, boxes 3 and on Collide (with four: two colliding)
    };
    // Options for `count` boxes COM7, COM8, ... (locations 1-1.7, 1-1.8, ...; COM serials 3473356B3107,
    // 3473356B3108, ...; Differ: 3473356B3207, 3473356B3208, ...), each with `base`'s other settings.
    static QList<BoxOptions> boxSet(int count, DfuSerials serials, const BoxOptions &base = {});
    // Adds and starts each of them (the first owns box/); returns the boxes added.
    QList<BoxEmulator *> addBoxes(const QList<BoxOptions> &boxes);
    // The constant colliding bootloaders report.
    static QString collidingDfuSerial() { return QStringLiteral("FFFFFFFEFFFF"); }

    // Per box (by index): its folder (box/ or boxes/DEVICE), its flash image's path and contents (empty
    // when never programmed), and its published state.
    QString boxFolder(int index) const;
    QString flashPath(int index) const;
    QByteArray flashContents(int index) const;
    BoxStateFile boxState(int index) const;

    static QString standInsDir();

private:
    QString standInSource(const QString &tool) const;

    QTemporaryDir m_dir;
    QString m_error;
    std::vector<std::unique_ptr<BoxEmulator>> m_boxes;
};

} // namespace orvi::sim
