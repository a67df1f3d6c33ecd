#pragma once

// Runtime control of one emulated box from another process, through a folder of command files (see
// tools/simulator/README.md, "Controlling a running box"). A harness in any language writes one command per
// file, NAME.cmd (atomically: write a temporary name, then rename); the box runs the commands in name order,
// removes each .cmd and answers in NAME.ack: "ok DEVICE MODE PATH" with the box's state after the command
// (PATH "-" without a serial port), or "error TEXT".

#include "simulator/box_emulator.h"

#include <QString>

namespace orvi::sim {

class BoxControl
{
public:
    BoxControl(BoxEmulator &box, QString folder);

    QString folder() const { return m_folder; }
    // Makes the folder and clears what an earlier box left in it. False when it cannot be made.
    bool prepare();
    // Runs the pending commands. False once a `quit` command was run.
    bool poll();
    // Runs one command line and returns its answer; sets *quit for `quit`.
    QString execute(const QString &line, bool *quit);

private:
    QString stateAnswer() const;

    BoxEmulator &m_box;
    QString m_folder;
};

} // namespace orvi::sim
