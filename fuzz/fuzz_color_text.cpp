// SPDX-License-Identifier: MIT
// Colour text: any line reads as a table identifier or an integer (or raises
// the invalid-integer error), and every written value reads back unchanged.

#include "colors.h"
#include "errors.h"
#include "fuzz_check.h"
#include "settings_text.h"

#include <bit>
#include <cstring>
#include <optional>

namespace {

bool sameIgnoringAsciiCase(const QByteArray &line, const char *ident)
{
    const size_t length = std::strlen(ident);
    if (size_t(line.size()) != length)
        return false;
    for (size_t i = 0; i < length; ++i) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        if (lower(line[qsizetype(i)]) != lower(ident[i]))
            return false;
    }
    return true;
}

std::optional<int32_t> expectedColor(const QByteArray &line)
{
    const QByteArray text = line.left(255);
    for (const auto &ident : colors::idents()) {
        if (sameIgnoringAsciiCase(text, ident.name))
            return ident.value;
    }
    return settings_text::tryStrToInt(text);
}

bool isWrittenForm(const QByteArray &text, int32_t value)
{
    for (const auto &ident : colors::idents()) {
        if (ident.value == value)
            return text == ident.name;
    }
    if (text.size() != 9 || text[0] != '$')
        return false;
    for (qsizetype i = 1; i < 9; ++i) {
        const char c = text[i];
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F')))
            return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Reading: the whole input is one line.
    const QByteArray line(reinterpret_cast<const char *>(data), qsizetype(size));
    const std::optional<int32_t> expected = expectedColor(line);
    try {
        const int32_t color = colors::stringToColor(line);
        FUZZ_CHECK(expected && color == *expected);
    } catch (const EError &) {
        FUZZ_CHECK(!expected);
    }

    // Writing: the first four bytes as a value; it must read back exactly.
    if (size >= 4) {
        uint32_t bits;
        std::memcpy(&bits, data, 4);
        const int32_t value = std::bit_cast<int32_t>(bits);
        const QByteArray written = colors::colorToString(value);
        FUZZ_CHECK(isWrittenForm(written, value));
        FUZZ_CHECK(colors::stringToColor(written) == value);
    }
    return 0;
}
