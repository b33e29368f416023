#pragma once
// The log view's lines: every line the bridge runner delivers, the last MAX_LINES kept so that
// a port toggling for hours cannot make the panel grow without bound.

#include "DosCommand.h"

class QPlainTextEdit;

class MemoLines : public TLinesTarget {
public:
    static constexpr int MAX_LINES = 10000;

    explicit MemoLines(QPlainTextEdit* memo);
    void addLines(const QStringList& lines) override;

private:
    QPlainTextEdit* m_memo;
};
