// The wrapper every export runs in: nothing thrown inside crosses the C boundary, and what was
// thrown becomes the thread's error text. Built here from the library's own source, because the
// wrapper itself is not exported.
#include "LastError.h"

#include <gtest/gtest.h>

#include <new>
#include <stdexcept>
#include <string>

namespace {

using lumenhook::Guarded;
using lumenhook::LastErrorText;
using lumenhook::OnFailure;
using lumenhook::SetLastErrorText;

TEST(Guarded, ThrownBecomesFailureValueAndText)
{
    struct Case {
        const char* what;
        void (*body)();
        std::string text;
    };
    const Case cases[] = {
        {"memory exhausted", [] { throw std::bad_alloc(); }, std::bad_alloc().what()},
        {"standard exception", [] { throw std::runtime_error("lock failed"); }, "lock failed"},
        {"anything else", [] { throw 42; }, ""},
    };
    for (const Case& c : cases) {
        SetLastErrorText("earlier");
        EXPECT_EQ(Guarded(-1, [&] {
                      c.body();
                      return 5;
                  }),
                  -1)
            << c.what;
        EXPECT_EQ(std::string(LastErrorText()), c.text) << c.what;

        SetLastErrorText("earlier");
        EXPECT_EQ(Guarded(
                      0,
                      [&] {
                          c.body();
                          return 1;
                      },
                      OnFailure::KeepText),
                  0)
            << c.what;
        EXPECT_STREQ(LastErrorText(), "earlier") << c.what;
    }
}

TEST(Guarded, SuccessLeavesTheTextAlone)
{
    SetLastErrorText("earlier");
    EXPECT_EQ(Guarded(0, [] { return 7; }), 7);
    EXPECT_STREQ(LastErrorText(), "earlier");
}

}  // namespace
