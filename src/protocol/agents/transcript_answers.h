#pragma once

#include <QHash>
#include <QString>
#include <QStringList>

namespace pelican::transcript {

/// The answers (question text to answer) that answered tool results give, texts taken in order.
/// In each text every question still without an answer first gets its literal answer
/// (`"question"="answer"` ended by a quote at the end or before "," or "."), then every
/// `"question"="answer"` pair of non-empty texts answers its question unless it has one.
/// Linear in the texts and the questions, however many of each there are.
QHash<QString, QString> collectAnswers(
    const QStringList& answerTexts, const QStringList& questions);

} // namespace pelican::transcript
