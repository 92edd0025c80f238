#include "app/word_count.h"

#include "runtime/text/text.h"

namespace app {

// The scans report the end mark only when the stream is already at its end,
// so the loop ends at a scan that finds nothing left and every run of word
// bytes, the last one included, counts once. A scan that stops at its limit
// has not seen its run's end: the same scan follows until one stops short.
// Each scan has one call here, which lets the whole loop inline into one.
Status detail::count_words_max(Stream* stream, uint32_t limit, uint32_t* words)
{
    for (;;) {
        uint32_t n = 0;
        Status st;
        do
            st = text::skip_in_set_max(stream, WORD_DELIMITERS, limit, &n);
        while (st.ok && !st.end && n == limit);
        if (!st.ok)
            return st;
        if (st.end)
            return err::success();
        // The end mark comes with a count of 0, and at the word's first scan
        // only when the file ended with the delimiters: then there is no word.
        uint32_t word = 0;
        do {
            st = text::skip_not_in_set_max(stream, WORD_DELIMITERS, limit, &n);
            word |= n;
        } while (st.ok && !st.end && n == limit);
        if (!st.ok)
            return st;
        if (st.end && word == 0)
            return err::success();
        if (*words == 0xFFFFFFFFu)
            return err::fail(err::ERR_OUT_OF_RANGE);
        ++*words;
    }
}

Status count_words(Stream* stream, uint32_t* words) { return detail::count_words_max(stream, 0xFFFFFFFFu, words); }

}  // namespace app
