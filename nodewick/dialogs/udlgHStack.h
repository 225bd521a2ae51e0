#pragma once
// "Horizontal Stack": the "Horizontal stack" filter's dialog, the sources side by side at a
// common height.

#include "udlgStack.h"

class TdlgHStack : public TdlgStack {
    Q_OBJECT
public:
    explicit TdlgHStack(QWidget* owner = nullptr);

    QLineEdit* edtHCanvas;  // "common height"
};
