#include "settings/nativepath.h"

namespace ktb {
namespace {

constexpr char16_t EscapeBase = 0xDC00;

// Only where it is not the second half of a pair, which the callers see to.
bool isEscape(QChar c)
{
    return c.unicode() >= EscapeBase + 0x80 && c.unicode() <= EscapeBase + 0xFF;
}

// The length of the valid UTF-8 sequence at `at`, or 0. Strict: no overlong forms,
// no surrogates, nothing above U+10FFFF, so that encoding the result gives the
// same bytes back.
qsizetype validSequence(QByteArrayView bytes, qsizetype at, char32_t &code)
{
    const auto byte = [&](qsizetype i) { return uchar(bytes[i]); };
    const uchar lead = byte(at);
    qsizetype length;
    char32_t min;
    if (lead < 0x80) {
        code = lead;
        return 1;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        min = 0x80;
        code = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        min = 0x800;
        code = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        min = 0x10000;
        code = lead & 0x07;
    } else {
        return 0;
    }
    if (at + length > bytes.size())
        return 0;
    for (qsizetype i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80)
            return 0;
        code = (code << 6) | (byte(at + i) & 0x3F);
    }
    if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
        return 0;
    return length;
}

} // namespace

QString decodePath(QByteArrayView native)
{
    QString path;
    path.reserve(native.size());
    for (qsizetype at = 0; at < native.size();) {
        char32_t code = 0;
        const qsizetype length = validSequence(native, at, code);
        if (length == 0) {
            path.append(QChar(char16_t(EscapeBase + uchar(native[at]))));
            ++at;
            continue;
        }
        if (code > 0xFFFF) {
            path.append(QChar(QChar::highSurrogate(code)));
            path.append(QChar(QChar::lowSurrogate(code)));
        } else {
            path.append(QChar(char16_t(code)));
        }
        at += length;
    }
    return path;
}

QByteArray encodePath(QStringView path)
{
    QByteArray native;
    native.reserve(path.size());
    for (qsizetype i = 0; i < path.size(); ++i) {
        const QChar c = path[i];
        if (isEscape(c)) {
            native.append(char(c.unicode() - EscapeBase));
            continue;
        }
        qsizetype length = 1;
        if (c.isHighSurrogate() && i + 1 < path.size() && path[i + 1].isLowSurrogate())
            length = 2;
        native.append(path.sliced(i, length).toUtf8());
        i += length - 1;
    }
    return native;
}

QString displayPath(QStringView path)
{
    QString shown = path.toString();
    for (qsizetype i = 0; i < shown.size(); ++i) {
        if (shown[i].isHighSurrogate() && i + 1 < shown.size() && shown[i + 1].isLowSurrogate())
            ++i; // a pair: one character above U+FFFF, whatever its low half looks like
        else if (isEscape(shown[i]))
            shown[i] = QChar::ReplacementCharacter;
    }
    return shown;
}

} // namespace ktb
