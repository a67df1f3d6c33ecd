#include "host/tool_output.h"

#include <algorithm>
#include <utility>

#ifdef Q_OS_WIN
#include "host/windows_api.h"
#endif

namespace orvi {

namespace {

// How many leading bytes the UTF-16 test looks at.
constexpr qsizetype DETECT_BYTES = 16;

#ifdef Q_OS_WIN
// A console tool writing to a pipe uses the console's code page, which is the OEM one (850, 437, 932 …),
// not the ANSI code page that QStringDecoder::System stands for. In every OEM code page, the double-byte
// ones included, CR and LF are single bytes that never occur inside a character, so decoding up to the
// last line break never splits a character.
qsizetype complete_prefix(QByteArrayView bytes, bool last) {
    if (last) return bytes.size();
    for (qsizetype i = bytes.size(); i > 0; --i) {
        if (bytes[i - 1] == '\n' || bytes[i - 1] == '\r') return i;
    }
    return 0;
}
#endif

}  // namespace

ToolTextEncoding detect_tool_encoding(QByteArrayView head) {
    if (head.size() < 2) return ToolTextEncoding::console;
    if (uchar(head[0]) == 0xFF && uchar(head[1]) == 0xFE) return ToolTextEncoding::utf16le;
    // Text never holds NULs, and UTF-16LE text of Latin letters holds one in every odd byte.
    const qsizetype checked = std::min(head.size(), DETECT_BYTES) & ~qsizetype(1);
    for (qsizetype i = 0; i < checked; i += 2) {
        if (head[i + 1] != '\0') return ToolTextEncoding::console;
    }
    return head[0] != '\0' ? ToolTextEncoding::utf16le : ToolTextEncoding::console;
}

QString ToolOutputDecoder::decode(QByteArrayView chunk) {
    if (!encoding_) {
        // Held back until the test can see as much as it looks at, so a stream split anywhere is decoded
        // exactly as the whole output would be.
        pending_.append(chunk);
        if (pending_.size() < DETECT_BYTES) return {};
        encoding_ = detect_tool_encoding(pending_);
        const QByteArray first = std::exchange(pending_, {});
        return decode_known(first, false);
    }
    return decode_known(chunk, false);
}

QString ToolOutputDecoder::finish() {
    if (!encoding_) {
        // A stream shorter than the detection window: all of it is still held back.
        encoding_ = detect_tool_encoding(pending_);
        const QByteArray rest = std::exchange(pending_, {});
        return decode_known(rest, true);
    }
    return decode_known({}, true);
}

QString ToolOutputDecoder::decode_known(QByteArrayView bytes, bool last) {
    if (*encoding_ == ToolTextEncoding::utf16le) {
        // The decoder drops a leading byte-order mark and keeps an odd byte for the next chunk.
        if (!decoder_.isValid()) decoder_ = QStringDecoder(QStringDecoder::Utf16LE);
        return decoder_.decode(bytes);
    }
#ifdef Q_OS_WIN
    pending_.append(bytes);
    const qsizetype complete = complete_prefix(pending_, last);
    const QString text = win::oem_to_unicode(QByteArrayView(pending_).first(complete));
    pending_.remove(0, complete);
    return text;
#else
    if (!decoder_.isValid()) decoder_ = QStringDecoder(QStringDecoder::Utf8);
    return decoder_.decode(bytes);
#endif
}

}  // namespace orvi
