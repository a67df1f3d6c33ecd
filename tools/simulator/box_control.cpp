/*
 * Runs text commands against one BoxEmulator, read from NAME.cmd files in a folder and answered in
 * NAME.ack files. poll lists the pending .cmd files in name order, reads only the first line of
 * each, deletes the file before running it, and writes the answer with simfiles::writeAtomically.
 * execute splits that line into a command word and its arguments, changes the emulator through its
 * public setters, and answers with stateAnswer. prepare has to run first, so that the folder
 * exists and no command or answer from an earlier box is picked up.
 */
#include "simulator/box_control.h"

#include "simulator/sim_files.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <optional>

namespace orvi::sim {

namespace {

// Accepts only whole numbers from 0 to 3600000, which is one hour. "250" gives 250, while "-1",
// "1.5" or "3600001" give nullopt, and execute then answers with an error instead of setting a
// delay.
std::optional<int> readMs(const QString &text)
{
    bool ok = false;
    const int value = text.toInt(&ok);
    if (!ok || value < 0 || value > 3600000)
        return std::nullopt;
    return value;
}

} // namespace

BoxControl::BoxControl(BoxEmulator &box, QString folder)
    : m_box(box)
    , m_folder(std::move(folder))
{
}

bool BoxControl::prepare()
{
    QDir dir(m_folder);
    if (!dir.mkpath(QStringLiteral(".")))
        return false;
    // Commands and answers of an earlier box of the same name would be taken for this one's.
    for (const QString &name : dir.entryList({QStringLiteral("*.cmd"), QStringLiteral("*.ack")}, QDir::Files))
        dir.remove(name);
    return true;
}

QString BoxControl::stateAnswer() const
{
    const QString path = m_box.portPath();
    // An empty port path is written as "-". The emulator holds an empty path while the box is in
    // DFU mode or off the bus.
    return QStringLiteral("ok %1 %2 %3")
        .arg(m_box.device(), modeName(m_box.mode()), path.isEmpty() ? QStringLiteral("-") : path);
}

QString BoxControl::execute(const QString &line, bool *quit)
{
    // Runs of whitespace are dropped, so "  version   1.2 " gives ["version", "1.2"]. needs(n)
    // then demands exactly n arguments, so "plug now" or a bare "version" end in the
    // unknown-command answer.
    const QStringList words = line.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
    if (words.isEmpty())
        return QStringLiteral("error empty command");
    const QString command = words[0];
    const QString argument = words.size() > 1 ? words[1] : QString();
    const auto needs = [&](int count) { return words.size() == count + 1; };

    // status changes nothing; it only falls through to the state answer.
    if (command == QLatin1String("status") && needs(0)) {
    } else if (command == QLatin1String("unplug") && needs(0)) {
        m_box.unplug();
    } else if (command == QLatin1String("plug") && needs(0)) {
        m_box.plug();
    } else if (command == QLatin1String("dfu") && needs(0)) {
        m_box.enterDfu();
    } else if (command == QLatin1String("behaviour") && needs(1)) {
        const auto behaviour = behaviourFromName(argument);
        if (!behaviour)
            return QStringLiteral("error unknown behaviour '%1'").arg(argument);
        m_box.setBehaviour(*behaviour);
    } else if (command == QLatin1String("version") && needs(1)) {
        if (!QRegularExpression(QStringLiteral("^[0-9]+(\\.[0-9]+)*$")).match(argument).hasMatch())
            return QStringLiteral("error bad version '%1'").arg(argument);
        m_box.setVersion(argument);
    } else if (command == QLatin1String("driver") && needs(1)) {
        if (argument != QLatin1String("0") && argument != QLatin1String("1"))
            return QStringLiteral("error driver takes 0 or 1");
        m_box.setDfuDriver(argument == QLatin1String("1"));
    } else if (command == QLatin1String("device-after-boot") && needs(1)) {
        if (argument.contains(QLatin1Char('\t')))
            return QStringLiteral("error bad device name");
        // "-" clears the name, and the box then keeps its own name after a boot.
        m_box.setDeviceAfterBoot(argument == QLatin1String("-") ? QString() : argument);
    } else if ((command == QLatin1String("boot-delay-ms") || command == QLatin1String("detach-delay-ms")
                || command == QLatin1String("dfu-delay-ms"))
               && needs(1)) {
        const auto ms = readMs(argument);
        if (!ms)
            return QStringLiteral("error %1 takes whole milliseconds (0 to 3600000)").arg(command);
        if (command == QLatin1String("boot-delay-ms"))
            m_box.setBootDelay(*ms);
        else if (command == QLatin1String("detach-delay-ms"))
            m_box.setDetachDelay(*ms);
        else
            m_box.setDfuAppearDelay(*ms);
    } else if (command == QLatin1String("quit") && needs(0)) {
        *quit = true;
    } else {
        // Known commands with the wrong number of arguments also land here, with the whole trimmed
        // line echoed.
        return QStringLiteral("error unknown command '%1'").arg(line.trimmed());
    }
    // Every accepted command, quit included, answers with the box's state after it has run.
    return stateAnswer();
}

bool BoxControl::poll()
{
    QDir dir(m_folder);
    const QStringList names = dir.entryList({QStringLiteral("*.cmd")}, QDir::Files, QDir::Name);
    bool quit = false;
    for (const QString &name : names) {
        // A dot-named .cmd file is skipped, so a temporary name that starts with a dot is not run
        // before it is renamed.
        if (name.startsWith(QLatin1Char('.')))
            continue;
        QFile file(dir.filePath(name));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        // Only the first line of a file counts; anything after the first newline is ignored.
        const QString line = QString::fromUtf8(file.readAll()).section(QLatin1Char('\n'), 0, 0);
        file.close();
        // The file is removed before the command runs, so a later poll never runs the same command
        // a second time.
        dir.remove(name);
        const QString answer = execute(line, &quit);
        // chopped(4) strips ".cmd", so the answer to "7.cmd" goes to "7.ack".
        simfiles::writeAtomically(dir.filePath(name.chopped(4) + QStringLiteral(".ack")), answer.toUtf8() + '\n');
        // Once quit has run, any later .cmd files stay in the folder without being run.
        if (quit)
            return false;
    }
    return true;
}

} // namespace orvi::sim
