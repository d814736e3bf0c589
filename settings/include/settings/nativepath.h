#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

// File names on Linux are bytes, not text. Qt's QFile::encodeName and decodeName
// go through UTF-8 and turn every byte that is not part of valid UTF-8 into U+FFFD,
// so a folder named in Latin-1 ("Ger\xe4t") comes back as a name that does not
// exist. These two keep every byte: valid UTF-8 decodes as usual, and each byte of
// an invalid sequence becomes the lone surrogate U+DC80..U+DCFF, which no valid
// UTF-8 can produce, and back. Every path in settings/ reaches the system through
// encodePath, never through Qt's file classes.
namespace ktb {

QString decodePath(QByteArrayView native);
QByteArray encodePath(QStringView path);

// The path for a message to a person: each byte that is not text shows as U+FFFD.
QString displayPath(QStringView path);

} // namespace ktb
