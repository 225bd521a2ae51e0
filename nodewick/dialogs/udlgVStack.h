#pragma once
// "Vertical Stack": the "Vertical stack" filter's dialog, the sources one above the other at a
// common width.

#include "udlgStack.h"

class TdlgVStack : public TdlgStack {
    Q_OBJECT
public:
    explicit TdlgVStack(QWidget* owner = nullptr);

    QLineEdit* edtWCanvas;  // "common width"
};
