// The accounting scan after a failure reads a directive's letters p, i, b and
// w at most once each and in that order; a letter out of order is the
// conversion character. So "%ipS" takes one word (i, then p converts, then
// "S" is text), where a scan that read the letters in another order would
// take both letters and count the 'S' as its two words.

#include <string>

#include "runtime/text/text.h"
#include "support/checks.h"
#include "support/fake_stream.h"
#include "support/heap_fixture.h"

namespace {

class AccountingOrder : public HeapTest { };

TEST_F(AccountingOrder, ALetterOutOfOrderIsTheConversion)
{
    const char letters[] = "pibw";
    for (int first = 0; first < 4; ++first) {
        for (int later = first + 1; later < 4; ++later) {
            // The later letter, then the earlier one: the earlier one converts.
            const std::string format = std::string("a%") + letters[later] + letters[first] + "S";
            SCOPED_TRACE(format);
            fake::FakeStream f;
            f.fail_write_at = 0;  // the literal fails: the rest is only accounted for
            uint32_t used = 0xEEEE;
            const uintptr_t words[1] = {};
            Status st = text::write_format_words(f.stream(), format.c_str(), words, 0, &used);
            EXPECT_TRUE(has_status(st, err::ERR_UNKNOWN));
            EXPECT_EQ(used, 1u);
        }
    }
}

}  // namespace
