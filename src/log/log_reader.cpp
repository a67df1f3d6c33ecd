#include "log/log_reader.h"

namespace orvi {

LogReading read_log_text(const QByteArray&, const QString&) { return {}; }
LogReading read_log_files(const QStringList&, QStringList*) { return {}; }
bool session_failed(const ReadSession& s) { return s.result != QLatin1String("PASS"); }
QString explain_table(const LogReading&) { return {}; }
QJsonObject explain_json_session(const ReadSession&) { return {}; }
QJsonArray explain_json(const LogReading&) { return {}; }
QList<SignatureInfo> known_signatures() { return {}; }

}  // namespace orvi
