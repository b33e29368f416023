#include "MemoLines.h"

#include <QPlainTextEdit>

MemoLines::MemoLines(QPlainTextEdit* memo)
    : m_memo(memo)
{
    m_memo->setMaximumBlockCount(MAX_LINES);
}

void MemoLines::addLines(const QStringList& lines)
{
    if (lines.isEmpty())
        return;
    // One append per batch: the document is laid out once, not once per line. Lines that the
    // limit would drop at once are not even appended.
    const qsizetype first = lines.size() > MAX_LINES ? lines.size() - MAX_LINES : 0;
    m_memo->appendPlainText(lines.mid(first).join(QLatin1Char('\n')));
}
