// Shared by the fuzz targets: invariant checks that stop the run with a readable message, and a reader
// that splits one fuzz input into the several values a target needs.
#pragma once

#include <QByteArray>
#include <QString>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

// abort() rather than assert(): the check must hold in every build type, and libFuzzer saves the input
// that broke it.
#define ORVI_FUZZ_CHECK(cond)                                                                            \
    do {                                                                                                 \
        if (!(cond)) {                                                                                   \
            std::fprintf(stderr, "fuzz invariant failed: %s (%s:%d)\n", #cond, __FILE__, __LINE__);     \
            std::abort();                                                                                \
        }                                                                                                \
    } while (0)

namespace orvi::fuzz {

// Consumes the input front to back. Past the end every read gives an empty or zero value, so a target
// never needs to check sizes.
class InputReader {
public:
    InputReader(const std::uint8_t* data, std::size_t size)
        : bytes_(QByteArray::fromRawData(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size))) {}

    std::uint8_t byte() { return at_ < bytes_.size() ? static_cast<std::uint8_t>(bytes_.at(at_++)) : 0; }

    // The bytes up to the next `separator` (dropped) or the end of the input.
    QByteArray until(char separator) {
        const qsizetype end = bytes_.indexOf(separator, at_);
        const qsizetype stop = end < 0 ? bytes_.size() : end;
        const QByteArray part = bytes_.mid(at_, stop - at_);
        at_ = end < 0 ? bytes_.size() : end + 1;
        return part;
    }

    QByteArray rest() {
        const QByteArray part = bytes_.mid(at_);
        at_ = bytes_.size();
        return part;
    }

    bool done() const { return at_ >= bytes_.size(); }

private:
    QByteArray bytes_;
    qsizetype at_ = 0;
};

}  // namespace orvi::fuzz
