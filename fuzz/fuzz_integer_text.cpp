// SPDX-License-Identifier: MIT
// Integer text: the parser must agree with a second, deliberately plain
// reading of the rules on every input, and its error must carry the text.

#include "errors.h"
#include "fuzz_check.h"
#include "settings_text.h"

#include <cstdint>
#include <optional>
#include <string_view>

namespace {

int digitValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Blanks and tabs, a sign, a base prefix, digits of that base, nothing else.
// Decimal stays within 32 signed bits; other bases give a 32-bit pattern.
std::optional<int32_t> reference(std::string_view s)
{
    if (s.empty() || s.size() >= 256)
        return std::nullopt;
    size_t i = 0;
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t'))
        ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-'))
        negative = s[i++] == '-';
    int base = 10;
    if (i < s.size()) {
        if (s[i] == '$' || s[i] == 'x' || s[i] == 'X') {
            base = 16;
            ++i;
        } else if (s[i] == '%') {
            base = 2;
            ++i;
        } else if (s[i] == '&') {
            base = 8;
            ++i;
        } else if (s.substr(i, 2) == "0x" || s.substr(i, 2) == "0X") {
            base = 16;
            i += 2;
        }
    }
    if (i == s.size())
        return std::nullopt;
    // Anything above 2^32 is out of range in every base; saturate there.
    constexpr uint64_t tooBig = uint64_t(1) << 33;
    uint64_t magnitude = 0;
    for (; i < s.size(); ++i) {
        const int digit = digitValue(s[i]);
        if (digit < 0 || digit >= base)
            return std::nullopt;
        magnitude = std::min(tooBig, magnitude * base + digit);
    }
    const uint64_t limit = base != 10 ? 0xFFFFFFFFu : negative ? 0x80000000u : 0x7FFFFFFFu;
    if (magnitude > limit)
        return std::nullopt;
    const uint32_t pattern = negative ? uint32_t(0) - uint32_t(magnitude) : uint32_t(magnitude);
    return int32_t(pattern);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray text(reinterpret_cast<const char *>(data), qsizetype(size));
    const std::optional<int32_t> expected = reference(std::string_view(text.constData(), size));
    const std::optional<int32_t> actual = settings_text::tryStrToInt(text);
    FUZZ_CHECK(expected == actual);

    try {
        const int32_t value = settings_text::strToInt(text);
        FUZZ_CHECK(expected && value == *expected);
    } catch (const EError &e) {
        FUZZ_CHECK(!expected);
        // The quoted line shows what cannot be seen (a NUL, a byte-order
        // mark, a change of direction) escaped.
        const QString wanted =
            QLatin1Char('"') + settings_text::ShownBytes(text.left(255)) + QLatin1String("\" is an invalid integer");
        FUZZ_CHECK(QString::fromLocal8Bit(e.what()) == wanted);
    }
    return 0;
}
