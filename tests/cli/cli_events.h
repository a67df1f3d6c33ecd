// Reading the command line's JSON events in tests.
#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

namespace orvi::test {

// The step events in order, as "step:state" ("3:active", "1:skipped").
inline QStringList step_trail(const QList<QJsonObject>& events) {
    QStringList trail;
    for (const QJsonObject& e : events) {
        if (e.value(QStringLiteral("event")).toString() != QLatin1String("step")) continue;
        trail << QStringLiteral("%1:%2").arg(e.value(QStringLiteral("step")).toInt()).arg(e.value(QStringLiteral("state")).toString());
    }
    return trail;
}

}  // namespace orvi::test
