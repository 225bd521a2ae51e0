#pragma once
// The text of the ERemuxError a call raises, or "no error".
#include "uTFFmpegRemuxer.h"

#include <functional>

inline QString RemuxErrorOf(const std::function<void()>& call)
{
    try {
        call();
    } catch (const ERemuxError& e) {
        return e.Message();
    }
    return QStringLiteral("no error");
}
