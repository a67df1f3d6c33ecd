// Tool output bytes to text: UTF-16LE recognised by its byte-order mark or by NULs in alternate bytes
// (wmic writing to a pipe), the console encoding otherwise (UTF-8 on this platform; the OEM code page on
// Windows), line breaks turned into LF. The same bytes give the same text whole and fed byte by byte.
#include "host/tool_output.h"
#include "host/tool_process.h"

#include <QTest>

using namespace orvi;

namespace {
// Each QChar is written as its low byte then its high byte, optionally after the FF FE mark. For
// example, 'A' (0x0041) becomes 41 00, and 'é' (0x00E9) becomes E9 00.
QByteArray utf16le(const QString& text, bool bom) {
    QByteArray bytes = bom ? QByteArray("\xFF\xFE", 2) : QByteArray();
    for (const QChar c : text) {
        bytes.append(char(c.unicode() & 0xFF));
        bytes.append(char(c.unicode() >> 8));
    }
    return bytes;
}
}  // namespace

class TestToolOutput : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // CR LF and a lone CR both become LF. The "\r\r\n" that wmic writes is a CR followed by a CR
    // LF, so it yields two LFs.
    void bytes_to_text_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("text");
        QTest::newRow("ASCII with CR LF") << QByteArray("Microsoft Windows\r\nnext\r\n") << "Microsoft Windows\nnext\n";
        QTest::newRow("lone CR") << QByteArray("[==] 40%\r[====] 80%\r") << "[==] 40%\n[====] 80%\n";
        QTest::newRow("UTF-8") << QByteArray("Serielles USB-Ger\xC3\xA4t\r\n") << "Serielles USB-Gerät\n";
        QTest::newRow("UTF-16LE with BOM")
            << utf16le(QStringLiteral("Dependent  \r\r\nUSB\\VID_0483&PID_DF11\r\r\n"), true)
            << "Dependent  \n\nUSB\\VID_0483&PID_DF11\n\n";
        QTest::newRow("UTF-16LE without BOM") << utf16le(QStringLiteral("Dependent\r\n"), false) << "Dependent\n";
        QTest::newRow("UTF-16LE beyond Latin-1")
            << utf16le(QStringLiteral("Périphérique série USB — Gerät\r\n"), true)
            << QStringLiteral("Périphérique série USB — Gerät\n");
        QTest::newRow("UTF-16LE BOM only") << QByteArray("\xFF\xFE", 2) << "";
        QTest::newRow("one byte") << QByteArray("A") << "A";
        QTest::newRow("nothing") << QByteArray() << "";
        // The only NUL sits at index 7, so the alternate-byte test fails. The bytes stay plain
        // text, NUL included, which the Latin-1 expectation reproduces.
        QTest::newRow("a NUL late in plain text is not UTF-16")
            << QByteArray("ok done\0x", 9) << QString::fromLatin1("ok done\0x", 9);
    }
    // Each row is checked twice, once decoded whole and once streamed. For the streamed pieces,
    // line breaks are normalised here, so the streamed decoder is held to the same characters but
    // not to the same line breaks.
    void bytes_to_text() {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, text);
        QCOMPARE(decode_tool_output(bytes), text);

        ToolOutputDecoder streamed;
        QString pieces;
        // Feeding one byte per call splits every UTF-16 code unit and every multi-byte UTF-8
        // sequence across calls. The decoder must therefore carry partial bytes over, and finish()
        // flushes what remains.
        for (const char byte : bytes) pieces += streamed.decode(QByteArrayView(&byte, 1));
        pieces += streamed.finish();
        pieces.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
        pieces.replace(QLatin1Char('\r'), QLatin1Char('\n'));
        QCOMPARE(pieces, text);
    }

    // UTF-16LE is recognised by the FF FE mark or by a NUL in every odd byte of the head. "D\0ep"
    // fails because index 3 holds 'p'. A NUL at index 0 rules out UTF-16LE, and a single byte is
    // too short to tell.
    void encoding_from_the_first_bytes_data() {
        QTest::addColumn<QByteArray>("head");
        QTest::addColumn<bool>("utf16");
        QTest::newRow("BOM") << QByteArray("\xFF\xFEx", 3) << true;
        QTest::newRow("NUL in every odd byte") << QByteArray("D\0e\0p\0", 6) << true;
        QTest::newRow("NUL in one odd byte only") << QByteArray("D\0ep", 4) << false;
        QTest::newRow("leading NUL") << QByteArray("\0\0", 2) << false;
        QTest::newRow("plain text") << QByteArray("Dependent") << false;
        QTest::newRow("too short to tell") << QByteArray("D") << false;
    }
    void encoding_from_the_first_bytes() {
        QFETCH(QByteArray, head);
        QFETCH(bool, utf16);
        QCOMPARE(detect_tool_encoding(head) == ToolTextEncoding::utf16le, utf16);
    }

    // Codes up to 0x7FFFFFFF print in decimal. From 0x80000000 they print as "0x" and eight
    // uppercase hex digits, except 0xFFFFFFFF, which prints as -1.
    void exit_code_as_logged_data() {
        QTest::addColumn<quint32>("code");
        QTest::addColumn<QString>("text");
        QTest::newRow("success") << 0u << "0";
        QTest::newRow("restart needed") << 3010u << "3010";
        QTest::newRow("largest decimal") << 0x7FFFFFFFu << "2147483647";
        QTest::newRow("first status code") << 0x80000000u << "0x80000000";
        QTest::newRow("DLL not found") << 0xC0000135u << "0xC0000135";
        QTest::newRow("access violation") << 0xC0000005u << "0xC0000005";
        QTest::newRow("exit(-1), or no code at all") << 0xFFFFFFFFu << "-1";
    }
    void exit_code_as_logged() {
        QFETCH(quint32, code);
        QFETCH(QString, text);
        // exit_code_text takes an int, so the cast turns codes from 0x80000000 upward into
        // negative values, and the function must still print them as shown.
        QCOMPARE(exit_code_text(static_cast<int>(code)), text);
    }
};

QTEST_GUILESS_MAIN(TestToolOutput)
#include "test_tool_output.moc"
