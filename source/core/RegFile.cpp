/*
 * Reads and writes a settings file in the registry editor's export format, holding the values of
 * one key in memory as an ordered list of name and RegValue pairs. Load reads the whole file under
 * size caps and hands the text to LoadFromText, which strips a UTF-16 or UTF-8 byte order mark,
 * joins continued hex lines, keeps only lines under the key header and parses each with
 * ParseValueLine. Find and Set work on that list by case-folded name, and Set keeps the first
 * match. ToText renders the list back in quoted, hex or dword form, and Save writes that text
 * through a temporary file and a rename.
 */
#include "core/RegFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <vector>

namespace zelvora {

namespace {

// Only ASCII A to Z are folded; bytes of multibyte UTF-8 sequences pass unchanged, so non-ASCII
// letters must match exactly.
char FoldAscii(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Compares only the first prefix.size() bytes, so "DWORD:1" and "dword:1" both match "dword:".
bool StartsWithIgnoreCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && EqualsIgnoreCase(text.substr(0, prefix.size()), prefix);
}

// Spaces and tabs go at both ends, and carriage returns at the back too, so CRLF line ends left
// after splitting on newlines vanish.
std::string_view Trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) {
        text.remove_suffix(1);
    }
    return text;
}

// Returns -1 for any non-hex character, which every caller treats as a parse failure.
int HexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Encodes one code point in 1 to 4 bytes; e.g. U+00E9 gives 0xC0|3 = 0xC3 and 0x80|0x29 = 0xA9.
void AppendUtf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// UTF-16LE code units to UTF-8, stopping at the first NUL unit; unpaired surrogates become
// U+FFFD. Sets `terminated` when a NUL unit was found.
std::string Utf16ToUtf8(const std::vector<uint8_t>& bytes, bool* terminated) {
    std::string out;
    *terminated = false;
    // An odd trailing byte is dropped here; ParseValue then marks such a value unterminated.
    const std::size_t units = bytes.size() / 2;
    for (std::size_t i = 0; i < units; ++i) {
        uint32_t unit = bytes[2 * i] | (uint32_t{bytes[2 * i + 1]} << 8);
        if (unit == 0) {
            *terminated = true;
            break;
        }
        // A high surrogate pairs only when a next unit exists; e.g. D83D then DE00 gives 0x10000 +
        // (0x3D << 10) + 0x200 = 0x1F600.
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < units) {
            const uint32_t low = bytes[2 * i + 2] | (uint32_t{bytes[2 * i + 3]} << 8);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                AppendUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
                // Skips the low unit consumed above.
                ++i;
                continue;
            }
        }
        // A high surrogate without a low one, or a low surrogate on its own, becomes U+FFFD.
        if (unit >= 0xD800 && unit <= 0xDFFF)
            unit = 0xFFFD;
        AppendUtf8(out, unit);
    }
    return out;
}

// UTF-8 to UTF-16LE bytes; bytes that are not valid UTF-8 become U+FFFD.
std::vector<uint8_t> Utf8ToUtf16(std::string_view text) {
    std::vector<uint8_t> out;
    auto put = [&out](uint32_t unit) {
        out.push_back(static_cast<uint8_t>(unit));
        out.push_back(static_cast<uint8_t>(unit >> 8));
    };
    std::size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<uint8_t>(text[i]);
        // Starts as U+FFFD so a stray continuation byte or a lead byte from 0xF8 up becomes the
        // replacement character while consuming one byte.
        uint32_t cp = 0xFFFD;
        std::size_t need = 0;
        if (c < 0x80) {
            cp = c;
        } else if ((c & 0xE0) == 0xC0) {
            cp = c & 0x1F;
            need = 1;
        } else if ((c & 0xF0) == 0xE0) {
            cp = c & 0x0F;
            need = 2;
        } else if ((c & 0xF8) == 0xF0) {
            cp = c & 0x07;
            need = 3;
        }
        std::size_t used = 1;
        if (need > 0) {
            bool ok = true;
            for (std::size_t k = 1; ok && k <= need; ++k) {
                // A missing or non-continuation byte ends the sequence; only the lead byte is
                // consumed, so the next byte is tried again as a new lead.
                if (i + k >= text.size() || (static_cast<uint8_t>(text[i + k]) & 0xC0) != 0x80) {
                    ok = false;
                } else {
                    cp = (cp << 6) | (static_cast<uint8_t>(text[i + k]) & 0x3F);
                }
            }
            if (ok) {
                used = need + 1;
            } else {
                cp = 0xFFFD;
            }
        }
        i += used;
        // Surrogate code points from three-byte sequences cannot be written as UTF-16 and become
        // U+FFFD.
        if (cp >= 0xD800 && cp <= 0xDFFF)
            cp = 0xFFFD;
        // e.g. U+1F600 minus 0x10000 is 0xF600, giving units 0xD800 + 0x3D = 0xD83D and 0xDC00 +
        // 0x200 = 0xDE00.
        if (cp >= 0x10000 && cp <= 0x10FFFF) {
            cp -= 0x10000;
            put(0xD800 + (cp >> 10));
            put(0xDC00 + (cp & 0x3FF));
        } else {
            // Four-byte sequences can decode up to 0x1FFFFF; anything past 0x10FFFF becomes
            // U+FFFD.
            put(cp > 0x10FFFF ? 0xFFFD : cp);
        }
    }
    return out;
}

// Reads "xx,xx,..." (spaces allowed). False on anything else.
bool ParseHexBytes(std::string_view text, std::vector<uint8_t>* bytes) {
    text = Trim(text);
    bytes->clear();
    // "hex:" with nothing after it is valid and yields zero bytes.
    if (text.empty())
        return true;
    std::size_t i = 0;
    while (true) {
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
            ++i;
        // Each item must be exactly two hex digits: "1,02" fails because ',' is not a digit, and
        // "123" fails because '3' is not a comma.
        if (i + 2 > text.size())
            return false;
        const int high = HexDigit(text[i]);
        const int low = HexDigit(text[i + 1]);
        if (high < 0 || low < 0)
            return false;
        bytes->push_back(static_cast<uint8_t>(high * 16 + low));
        i += 2;
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
            ++i;
        if (i == text.size())
            return true;
        // A trailing comma fails on the next pass, since fewer than two characters then remain.
        if (text[i] != ',')
            return false;
        ++i;
    }
}

// Reads a quoted text starting at text[0] == '"' with the escapes \" and \\. Sets `rest` to
// what follows the closing quote. False without a closing quote.
bool ParseQuoted(std::string_view text, std::string* out, std::string_view* rest) {
    out->clear();
    // Starts at 1 to skip the opening quote, which each caller has checked.
    std::size_t i = 1;
    while (i < text.size()) {
        const char c = text[i];
        // Any escaped character is taken literally; a backslash as the last character falls
        // through and is kept, and the text then has no closing quote.
        if (c == '\\' && i + 1 < text.size()) {
            *out += text[i + 1];
            i += 2;
        } else if (c == '"') {
            *rest = text.substr(i + 1);
            return true;
        } else {
            *out += c;
            ++i;
        }
    }
    return false;
}

// Escapes only quote and backslash, so a line break would pass through raw; ToText sends such
// texts to AppendHexText instead.
void AppendQuoted(std::string& out, std::string_view text) {
    out += '"';
    for (const char c : text) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    out += '"';
}

// Parses the right-hand side of a value line. False when it cannot be read.
bool ParseValue(std::string_view rhs, RegValue* value) {
    rhs = Trim(rhs);
    if (rhs.empty())
        return false;
    if (rhs.front() == '"') {
        std::string text;
        std::string_view rest;
        // Anything but blanks after the closing quote makes the line unreadable.
        if (!ParseQuoted(rhs, &text, &rest) || !Trim(rest).empty())
            return false;
        value->type = RegValue::Type::String;
        // Cuts at a NUL byte read from the file, so the text never holds one.
        value->text = text.substr(0, text.find('\0'));
        value->terminated = true;
        return true;
    }
    if (StartsWithIgnoreCase(rhs, "dword:")) {
        // At most eight hex digits, so the number always fits 32 bits; "dword:" alone or a ninth
        // digit fails.
        const std::string_view digits = rhs.substr(6);
        if (digits.empty() || digits.size() > 8)
            return false;
        uint32_t number = 0;
        for (const char c : digits) {
            const int d = HexDigit(c);
            if (d < 0)
                return false;
            number = number * 16 + static_cast<uint32_t>(d);
        }
        value->type = RegValue::Type::Dword;
        value->dword = number;
        return true;
    }
    if (StartsWithIgnoreCase(rhs, "hex")) {
        std::string_view rest = rhs.substr(3);
        unsigned kind = 3;  // REG_BINARY
        if (!rest.empty() && rest.front() == '(') {
            const std::size_t close = rest.find(')');
            // The type in parentheses needs one to eight hex digits: close == 1 is "hex()", and
            // close > 9 means nine or more digits.
            if (close == std::string_view::npos || close == 1 || close > 9)
                return false;
            kind = 0;
            for (const char c : rest.substr(1, close - 1)) {
                const int d = HexDigit(c);
                if (d < 0)
                    return false;
                kind = kind * 16 + static_cast<unsigned>(d);
            }
            rest = rest.substr(close + 1);
        }
        if (rest.empty() || rest.front() != ':')
            return false;
        std::vector<uint8_t> bytes;
        if (!ParseHexBytes(rest.substr(1), &bytes))
            return false;
        // Kinds 1 and 2 decode as UTF-16LE text; an odd byte count counts as unterminated even
        // when a zero unit was found.
        if (kind == 1 || kind == 2) {
            value->type = kind == 1 ? RegValue::Type::String : RegValue::Type::ExpandString;
            value->text = Utf16ToUtf8(bytes, &value->terminated);
            if (bytes.size() % 2 != 0)
                value->terminated = false;
        } else if (kind == 4 && bytes.size() == 4) {
            value->type = RegValue::Type::Dword;
            value->dword = bytes[0] | (uint32_t{bytes[1]} << 8) | (uint32_t{bytes[2]} << 16) |
                           (uint32_t{bytes[3]} << 24);
        } else {
            value->type = RegValue::Type::Other;
            // Keeps the whole right-hand side, "hex" prefix included and continuations already
            // joined, so ToText writes it back on one line.
            value->raw = std::string(rhs);
        }
        return true;
    }
    return false;  // "-" (a deleted value) and anything else: absent
}

// Parses `"Name"=value`. False when the line cannot be read.
bool ParseValueLine(std::string_view line, std::string* name, RegValue* value) {
    std::string_view rest;
    // The name must be quoted and uses the same escapes as quoted values; any other line start
    // makes the line unreadable.
    if (line.empty() || line.front() != '"' || !ParseQuoted(line, name, &rest))
        return false;
    rest = Trim(rest);
    if (rest.empty() || rest.front() != '=')
        return false;
    return ParseValue(rest.substr(1), value);
}

// The hex form of a text value (for texts a quoted line cannot hold: line breaks).
void AppendHexText(std::string& out, int kind, std::string_view text, bool terminated) {
    // The NUL pair is added only when terminated, so reading the hex back gives the same flag.
    std::vector<uint8_t> bytes = Utf8ToUtf16(text);
    if (terminated) {
        bytes.push_back(0);
        bytes.push_back(0);
    }
    char head[16];
    std::snprintf(head, sizeof head, "hex(%x):", kind);
    out += head;
    // Counts from the last line start, so the "name"=hex(1): prefix counts toward the limit; with
    // no newline in out, rfind's npos plus one wraps to 0 and the whole size counts.
    std::size_t column = out.size() - out.rfind('\n') - 1;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        char byte[4];
        std::snprintf(byte, sizeof byte, "%02x", bytes[i]);
        out += byte;
        column += 2;
        if (i + 1 < bytes.size()) {
            out += ',';
            ++column;
            // Wrapping inserts backslash, newline and two spaces after a comma; LoadFromText joins
            // these lines back because the first one holds "=hex".
            if (column > 76) {  // wrapped as regedit does
                out += "\\\n  ";
                column = 2;
            }
        }
    }
}

// Loops because write may take fewer bytes than asked; EINTR retries, and any other error fails.
bool WriteAll(int fd, const std::string& data) {
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Creates missing parents first by recursing on the part before the last slash; an existing path
// passes only when it is a directory, and EEXIST covers a folder made in between.
bool MakeFolders(const std::string& folder) {
    if (folder.empty())
        return true;
    struct stat st {};
    if (::stat(folder.c_str(), &st) == 0)
        return S_ISDIR(st.st_mode);
    const std::size_t slash = folder.find_last_of('/');
    // slash > 0 stops at the root, so "/a" does not recurse on an empty string.
    if (slash != std::string::npos && slash > 0 && !MakeFolders(folder.substr(0, slash))) {
        return false;
    }
    return ::mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST;
}

}  // namespace

// Lengths must match first, so a prefix never compares equal.
bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (FoldAscii(a[i]) != FoldAscii(b[i]))
            return false;
    }
    return true;
}

bool RegFile::Load() {
    values_.clear();
    // O_NONBLOCK keeps the open from stalling on a FIFO at this path, which fstat then rejects as
    // not a regular file.
    const int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return errno == ENOENT || errno == ENOTDIR;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return false;
    }
    if (static_cast<uint64_t>(st.st_size) > kMaxFileSize) {
        ::close(fd);
        return true;  // not a file of ours: every value absent
    }
    std::string contents;
    char buffer[16384];
    while (true) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            ::close(fd);
            return false;
        }
        if (n == 0)
            break;
        contents.append(buffer, static_cast<std::size_t>(n));
        // Checked again while reading, since the size fstat gave may no longer hold.
        if (contents.size() > kMaxFileSize) {  // grew while we read it
            ::close(fd);
            return true;
        }
    }
    ::close(fd);
    LoadFromText(contents);
    return true;
}

void RegFile::LoadFromText(std::string_view contents) {
    values_.clear();
    std::string decoded;
    if (contents.size() >= 2 && static_cast<uint8_t>(contents[0]) == 0xFF &&
        static_cast<uint8_t>(contents[1]) == 0xFE) {
        // What regedit itself exports: UTF-16LE with a byte order mark.
        std::vector<uint8_t> bytes(contents.begin() + 2, contents.end());
        // NUL units would stop Utf16ToUtf8 early, so they become '?' first and the whole file
        // decodes.
        for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
            if (bytes[i] == 0 && bytes[i + 1] == 0)
                bytes[i] = '?';  // no early stop at a NUL
        }
        bool ignored = false;
        decoded = Utf16ToUtf8(bytes, &ignored);
        contents = decoded;
    } else if (contents.size() >= 3 && contents.substr(0, 3) == "\xEF\xBB\xBF") {
        contents.remove_prefix(3);
    }

    bool inKey = false;
    std::string logical;
    std::size_t start = 0;
    while (start < contents.size()) {
        std::size_t end = contents.find('\n', start);
        if (end == std::string_view::npos)
            end = contents.size();
        std::string_view line = Trim(contents.substr(start, end - start));
        // A last line with no newline sets start past the end, which ends the loop.
        start = end + 1;

        // A hex value may go on over several lines, each but the last ending in "\".
        if (!logical.empty()) {
            // Pieces are joined after trimming, so indentation on continuation lines goes and the
            // bytes meet after the comma that preceded the removed backslash.
            if (logical.size() + line.size() <= kMaxLineSize) {
                logical += line;
            } else {
                // A line over the limit becomes spaces one past it, which cannot end in a
                // backslash and is skipped below; its continuation lines then fail to parse on
                // their own.
                logical.assign(kMaxLineSize + 1, ' ');  // too long: dropped below
            }
        } else if (line.size() <= kMaxLineSize) {
            logical.assign(line);
        } else {
            logical.assign(kMaxLineSize + 1, ' ');
        }
        // Joining needs a trailing backslash, "=hex" in the line and more input; any other line
        // ending in a backslash, or the last line of the file, is read as it stands.
        if (!logical.empty() && logical.back() == '\\' &&
            logical.find("=hex") != std::string::npos && start < contents.size()) {
            logical.pop_back();
            continue;
        }
        std::string current;
        // Swapping leaves logical empty for the next line while current keeps this one.
        current.swap(logical);
        if (current.size() > kMaxLineSize)
            continue;
        const std::string_view text = Trim(current);
        if (text.empty() || text.front() == ';')
            continue;
        if (text.front() == '[') {
            // Each section header switches state: only lines after the key header (case-folded)
            // are read, and a different header stops reading until the key header appears again.
            inKey = EqualsIgnoreCase(text, kKeyLine);
            continue;
        }
        if (!inKey)
            continue;
        std::string name;
        RegValue value;
        // Duplicate names are all kept in file order.
        if (ParseValueLine(text, &name, &value))
            values_.emplace_back(std::move(name), std::move(value));
    }
}

// Linear search in file order, so with duplicate names the first one wins.
const RegValue* RegFile::Find(std::string_view name) const {
    for (const auto& [valueName, value] : values_) {
        if (EqualsIgnoreCase(valueName, name))
            return &value;
    }
    return nullptr;
}

// Replaces the first case-folded match, keeping its spelling and position, and erases later
// duplicates; a new name goes to the end.
void RegFile::Set(std::string_view name, RegValue value) {
    bool replaced = false;
    for (auto it = values_.begin(); it != values_.end();) {
        if (EqualsIgnoreCase(it->first, name)) {
            if (!replaced) {
                it->second = value;
                replaced = true;
                ++it;
            } else {
                it = values_.erase(it);  // a hand-edited duplicate: the first one now rules
            }
        } else {
            ++it;
        }
    }
    if (!replaced)
        values_.emplace_back(std::string(name), std::move(value));
}

void RegFile::SetString(std::string_view name, std::string_view text) {
    RegValue value;
    value.type = RegValue::Type::String;
    // Cut at the first NUL, as reading a quoted value does; terminated stays at its default of
    // true.
    value.text = std::string(text.substr(0, text.find('\0')));
    Set(name, std::move(value));
}

void RegFile::SetDword(std::string_view name, uint32_t number) {
    RegValue value;
    value.type = RegValue::Type::Dword;
    value.dword = number;
    Set(name, std::move(value));
}

// Writes the version line, a blank line and the key header, then one line per value in list order.
std::string RegFile::ToText() const {
    std::string out;
    out += kVersionLine;
    out += "\n\n";
    out += kKeyLine;
    out += '\n';
    for (const auto& [name, value] : values_) {
        AppendQuoted(out, name);
        out += '=';
        switch (value.type) {
            case RegValue::Type::String:
                // Quoted only when terminated and free of CR and LF; any other string goes out as
                // hex(1), so line breaks and the flag survive.
                if (value.terminated && value.text.find_first_of("\r\n") == std::string::npos) {
                    AppendQuoted(out, value.text);
                } else {
                    AppendHexText(out, 1, value.text, value.terminated);
                }
                break;
            case RegValue::Type::ExpandString:
                AppendHexText(out, 2, value.text, value.terminated);
                break;
            case RegValue::Type::Dword: {
                char digits[16];
                // Eight lowercase hex digits: 6881 gives dword:00001ae1.
                std::snprintf(digits, sizeof digits, "dword:%08x", value.dword);
                out += digits;
                break;
            }
            case RegValue::Type::Other:
                out += value.raw;
                break;
        }
        out += '\n';
    }
    out += '\n';
    return out;
}

bool RegFile::Save() const {
    const std::size_t slash = path_.find_last_of('/');
    // The folder is the part before the last slash, or "." for a bare file name.
    const std::string folder = slash == std::string::npos ? "." : path_.substr(0, slash);
    if (!MakeFolders(folder))
        return false;

    std::string temp = path_ + ".XXXXXX";
    // mkstemp replaces the six X's and creates the file beside the target, so the rename stays on
    // one filesystem and swaps the file in one step.
    const int fd = ::mkstemp(temp.data());
    if (fd < 0)
        return false;
    const std::string text = ToText();
    bool ok = WriteAll(fd, text) && ::fsync(fd) == 0;
    // close runs even when writing failed, so the descriptor is released, and its own failure also
    // fails the save.
    ok = (::close(fd) == 0) && ok;
    if (ok)
        ok = ::rename(temp.c_str(), path_.c_str()) == 0;
    // On failure the temporary file is removed and the old file is left as it was.
    if (!ok) {
        ::unlink(temp.c_str());
        return false;
    }
    // Syncing the folder makes the rename durable; a failure here is ignored because the new file
    // is already in place.
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return true;
}

}  // namespace zelvora
