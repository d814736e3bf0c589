#pragma once

#include <QString>

class QPlainTextEdit;

namespace ktb {

// Gives the box a document whose layout keeps up with text added at its end in
// time proportional to the text: Qt lays out a whole paragraph again after
// every change to it, so one long reply growing by appends would cost the
// square of its length. The text shown stays the same; call once, before
// appending.
void prepareForAppends(QPlainTextEdit *box);

// Adds text at the end of a text box without rewriting what is already there.
// The text is in the box at once; in a prepared box it is laid out and painted
// a little later when the box already holds a long paragraph.
void appendText(QPlainTextEdit *box, const QString &text);

// Adds one line: the text followed by a line break.
void appendLine(QPlainTextEdit *box, const QString &line);

} // namespace ktb
