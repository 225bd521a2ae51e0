#pragma once
// The one mapping between file-system names (bytes) and QString, used by every open, stat and
// listing. Linux names are bytes, not text: evidence copied from older systems carries names in
// Latin-1 and other code pages that are not UTF-8. QFile::encodeName/decodeName turn such bytes
// into U+FFFD and cannot give them back, so a listed name could not be opened. Here every valid
// UTF-8 sequence is its character and every other byte 0x80..0xFF becomes the lone surrogate
// U+DC80..U+DCFF (as Python's "surrogateescape"), which FileNameToBytes turns back into that
// byte: any name round-trips exactly. Names shown to a person go through FileNameForDisplay.
//
// Header-only so that platform/ (below shared/) uses the same code.

#include <QByteArray>
#include <QString>

#include <unistd.h>

#include <cstdlib>
#include <memory>

// A name or path as read from the file system (readdir, realpath, /proc).
inline QString FileNameFromBytes(const char* bytes, qsizetype size)
{
    QString name;
    name.reserve(size);
    const auto* s = reinterpret_cast<const unsigned char*>(bytes);
    for (qsizetype i = 0; i < size;) {
        const unsigned char lead = s[i];
        if (lead < 0x80) {
            name += QChar(char16_t(lead));
            ++i;
            continue;
        }
        int length = 0;
        char32_t code = 0, least = 0;
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2, code = lead & 0x1F, least = 0x80;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3, code = lead & 0x0F, least = 0x800;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4, code = lead & 0x07, least = 0x10000;
        }
        bool valid = length > 0 && size - i >= length;
        for (int k = 1; valid && k < length; ++k) {
            valid = (s[i + k] & 0xC0) == 0x80;
            code = (code << 6) | (s[i + k] & 0x3F);
        }
        // Overlong forms, encoded surrogates and values past U+10FFFF are not UTF-8 either.
        valid = valid && code >= least && code <= 0x10FFFF && (code < 0xD800 || code > 0xDFFF);
        if (!valid) {
            name += QChar(char16_t(0xDC00 + lead));
            ++i;
            continue;
        }
        if (QChar::requiresSurrogates(code)) {
            name += QChar(QChar::highSurrogate(code));
            name += QChar(QChar::lowSurrogate(code));
        } else {
            name += QChar(char16_t(code));
        }
        i += length;
    }
    return name;
}

inline QString FileNameFromBytes(const QByteArray& bytes)
{
    return FileNameFromBytes(bytes.constData(), bytes.size());
}

// The bytes of a name for the system calls: the inverse of FileNameFromBytes. Text that never
// came from the file system (typed by a person) is UTF-8; a lone surrogate outside
// U+DC80..U+DCFF has no byte and becomes U+FFFD.
inline QByteArray FileNameToBytes(const QString& name)
{
    QByteArray bytes;
    bytes.reserve(name.size() * 3 / 2);
    const qsizetype n = name.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = name[i].unicode();
        char32_t code = c;
        if (QChar::isHighSurrogate(c) && i + 1 < n && QChar::isLowSurrogate(name[i + 1].unicode())) {
            code = QChar::surrogateToUcs4(c, name[++i].unicode());
        } else if (c >= 0xDC80 && c <= 0xDCFF) {
            bytes.append(char(c - 0xDC00));
            continue;
        } else if (QChar::isSurrogate(c)) {
            code = 0xFFFD;
        }
        if (code < 0x80) {
            bytes.append(char(code));
        } else if (code < 0x800) {
            bytes.append(char(0xC0 | (code >> 6)));
            bytes.append(char(0x80 | (code & 0x3F)));
        } else if (code < 0x10000) {
            bytes.append(char(0xE0 | (code >> 12)));
            bytes.append(char(0x80 | ((code >> 6) & 0x3F)));
            bytes.append(char(0x80 | (code & 0x3F)));
        } else {
            bytes.append(char(0xF0 | (code >> 18)));
            bytes.append(char(0x80 | ((code >> 12) & 0x3F)));
            bytes.append(char(0x80 | ((code >> 6) & 0x3F)));
            bytes.append(char(0x80 | (code & 0x3F)));
        }
    }
    return bytes;
}

// The name as a person sees it: each byte that is not UTF-8 shows as U+FFFD.
inline QString FileNameForDisplay(const QString& name)
{
    QString shown = name;
    const qsizetype n = shown.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = shown[i].unicode();
        if (QChar::isHighSurrogate(c) && i + 1 < n && QChar::isLowSurrogate(shown[i + 1].unicode()))
            ++i;
        else if (QChar::isSurrogate(c))
            shown[i] = QChar(QChar::ReplacementCharacter);
    }
    return shown;
}

// The path with the working folder's own bytes in front of a relative one (no ".." resolved, as
// the system resolves it through links); '' when the working folder is unknown.
inline QString AbsoluteFileName(const QString& path)
{
    if (path.startsWith(u'/'))
        return path;
    const std::unique_ptr<char, decltype(&std::free)> cwd(::getcwd(nullptr, 0), &std::free);
    if (!cwd)
        return {};
    const QString base = FileNameFromBytes(QByteArray(cwd.get()));
    return base.endsWith(u'/') ? base + path : base + u'/' + path;
}
