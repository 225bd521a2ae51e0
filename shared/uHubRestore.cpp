/*
 * Joins the caption from three constants and addresses the restore message by it, passing on
 * PostWindowMessage's answer as the result.
 */
#include "uHubRestore.h"

#include "LocalMessages.h"

QString HubCaption()
{
    return QString::fromLatin1(kSuiteName) + QLatin1Char(' ') + QString::fromLatin1(kSuiteVersion)
           + QStringLiteral(" - ") + QString::fromLatin1(kSuiteMaker);
}

bool PostHubRestore()
{
    return platform::PostWindowMessage(HubCaption(), kHubRestoreMessage, kHubRestoreWParam, kHubRestoreLParam);
}
