/*
 * Sends every failure report through one replaceable reporter, which prints to standard error
 * until something else is set.
 */
#include "app/errorreport.h"

#include "core/titles.h"

#include <QTextStream>

namespace ktb {
namespace {

void printToStandardError(const QString &text)
{
    QTextStream(stderr) << text << Qt::endl;
}

FailureReporter &currentReporter()
{
    static FailureReporter reporter = printToStandardError;
    return reporter;
}

} // namespace

void setFailureReporter(FailureReporter reporter)
{
    // An empty reporter brings back printing, so the reporter is never left empty.
    currentReporter() = reporter ? std::move(reporter) : FailureReporter(printToStandardError);
}

void reportFailure(const QString &message)
{
    currentReporter()(QString::fromStdString(errorReportText(message.toStdString())));
}

void reportFailure(const std::exception &failure)
{
    reportFailure(QString::fromUtf8(failure.what()));
}

} // namespace ktb
