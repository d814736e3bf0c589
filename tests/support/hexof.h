#pragma once

#include "core/hextext.h"

#include <QByteArray>
#include <QString>
#include <string_view>

// Bytes as the response box shows them, for comparing with what a widget holds.
inline QString hexOf(const QByteArray &bytes)
{
    return QString::fromLatin1(
        ktb::hexText(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size()))));
}
