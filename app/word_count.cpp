#include "app/word_count.h"

#include "runtime/text/text.h"

namespace app {

// The scans report the end mark only when the stream is already at its end, so
// the loop ends at a scan that finds nothing left and every run of word bytes,
// the last one included, counts once.
Status count_words(Stream* stream, uint32_t* words)
{
    for (;;) {
        Status st = text::skip_in_set(stream, WORD_DELIMITERS, nullptr);
        if (!st.ok || st.end)
            return st.ok ? err::success() : st;
        st = text::skip_not_in_set(stream, WORD_DELIMITERS, nullptr);
        if (!st.ok || st.end)
            return st.ok ? err::success() : st;
        if (*words == 0xFFFFFFFFu)
            return err::fail(err::ERR_OUT_OF_RANGE);
        ++*words;
    }
}

}  // namespace app
