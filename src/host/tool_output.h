// Decoding what a child process writes to its output pipe. Console tools on Windows write in the OEM
// code page (850 on a German PC, not the ANSI 1252 a GUI program's "system" codec means), and wmic may
// write UTF-16LE; elsewhere tools write UTF-8.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringDecoder>
#include <optional>

namespace orvi {

enum class ToolTextEncoding {
    console,  // the OEM code page on Windows, UTF-8 elsewhere
    utf16le,  // a byte-order mark, or NULs in alternate bytes
};

// The encoding the first bytes of an output stream are in (it looks at up to 16 bytes; fewer than two
// are taken as the console encoding).
ToolTextEncoding detect_tool_encoding(QByteArrayView head);

// Decodes a stream that arrives in chunks of any size: a character split across two chunks is decoded
// once both have come. The line breaks are left as they are.
class ToolOutputDecoder {
public:
    QString decode(QByteArrayView chunk);
    // Whatever is held back at the end of the stream.
    QString finish();

private:
    QString decode_known(QByteArrayView bytes, bool last);

    QByteArray pending_;
    std::optional<ToolTextEncoding> encoding_;
    QStringDecoder decoder_;
};

}  // namespace orvi
