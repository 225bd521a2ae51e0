#include "LastError.h"

#include <string>

namespace lumenhook {

namespace {
thread_local std::string t_lastError;
}

const char* LastErrorText() noexcept
{
    return t_lastError.c_str();
}

void SetLastErrorText(std::string_view text) noexcept
{
    try {
        t_lastError.assign(text);
    } catch (...) {
        // No memory for the text: an empty text still tells the caller that the call failed.
        t_lastError.clear();
    }
}

void ClearLastError() noexcept
{
    t_lastError.clear();
}

}  // namespace lumenhook
