#include "app/memotext.h"

#include <QElapsedTimer>
#include <QPlainTextDocumentLayout>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextLayout>
#include <QTimer>
#include <algorithm>

namespace ktb {

namespace {

// Qt's plain-text layout, except that text added at the end of the last
// paragraph is laid out from a timer instead of at once. The timer waits as
// long as the last layout took, so that while text streams in, laying it out
// takes at most about half of the time, and a burst is laid out a few times
// in all instead of once per read. Until then the paragraph keeps its old
// lines, which show the text it had: an append changes nothing before it.
// Every other change is laid out at once, together with any text still due.
class AppendLayout : public QPlainTextDocumentLayout
{
public:
    explicit AppendLayout(QTextDocument *document) : QPlainTextDocumentLayout(document)
    {
        timer_.setSingleShot(true);
        connect(&timer_, &QTimer::timeout, this, &AppendLayout::layOutPending);
    }

protected:
    void documentChanged(int from, int charsRemoved, int charsAdded) override
    {
        // Text that starts a new paragraph starts before the last one.
        const QTextBlock last = document()->lastBlock();
        const bool growsLastParagraph =
            charsRemoved == 0 && charsAdded > 0 && from >= last.position() &&
            from + charsAdded == document()->characterCount() - 1 && last.layout()->lineCount() > 0;
        if (growsLastParagraph) {
            if (pendingFrom_ < 0) {
                pendingFrom_ = from;
                timer_.start(int(std::min<qint64>(lastLayoutMs_, 1000)));
            }
            pendingEnd_ = from + charsAdded;
            return;
        }
        if (pendingFrom_ >= 0) {
            // The range reported covers the text still due; reaching past the
            // end, as after a clear, is what Qt's own edit blocks report too.
            const int start = std::min(from, pendingFrom_);
            charsAdded = std::max(from + charsAdded, pendingEnd_) - start;
            from = start;
            pendingFrom_ = -1;
            timer_.stop();
        }
        layOut(from, charsRemoved, charsAdded);
    }

private:
    void layOutPending()
    {
        if (pendingFrom_ < 0)
            return;
        const int from = pendingFrom_;
        pendingFrom_ = -1;
        layOut(from, 0, pendingEnd_ - from);
    }

    void layOut(int from, int charsRemoved, int charsAdded)
    {
        QElapsedTimer clock;
        clock.start();
        QPlainTextDocumentLayout::documentChanged(from, charsRemoved, charsAdded);
        lastLayoutMs_ = clock.elapsed();
    }

    QTimer timer_;
    int pendingFrom_ = -1;
    int pendingEnd_ = 0;
    qint64 lastLayoutMs_ = 0;
};

} // namespace

void prepareForAppends(QPlainTextEdit *box)
{
    const QTextDocument *old = box->document();
    auto *document = new QTextDocument(box);
    document->setDocumentLayout(new AppendLayout(document));
    document->setDefaultFont(old->defaultFont());
    document->setDefaultTextOption(old->defaultTextOption());
    document->setDocumentMargin(old->documentMargin());
    document->setUndoRedoEnabled(old->isUndoRedoEnabled());
    document->setMaximumBlockCount(old->maximumBlockCount());
    document->setPlainText(old->toPlainText());
    box->setDocument(document);
}

void appendText(QPlainTextEdit *box, const QString &text)
{
    QTextCursor end(box->document());
    // Inside an edit block the cursor does not work out its position on the
    // screen after the insert, which would analyse the whole paragraph again.
    end.beginEditBlock();
    end.movePosition(QTextCursor::End);
    end.insertText(text);
    end.endEditBlock();
}

void appendLine(QPlainTextEdit *box, const QString &line)
{
    appendText(box, line + u'\n');
}

} // namespace ktb
