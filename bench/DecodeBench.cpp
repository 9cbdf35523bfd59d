// Cost of decoding one typical report line: a size record in cell mode
// followed by ten text records, about 120 printable characters.
#include "decode/CMData.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

// Length-prefixed layout: the first byte counts the 'S', the digit count and the digits, so "1"
// gives 3, 'S', 1, '1', then 17 and the 17 characters of the size text. Each count is one byte, so
// text must stay within 255 characters.
std::string Record(const char* digits, const std::string& text) {
    std::string r;
    r += static_cast<char>(0x02 + std::char_traits<char>::length(digits));
    r += 'S';
    r += static_cast<char>(std::char_traits<char>::length(digits));
    r += digits;
    r += static_cast<char>(text.size());
    r += text;
    return r;
}

std::string TypicalLine() {
    std::string line = Record("1", "~GSZ,M,0,12,0,L,;");
    const char* fields[] = {"ADM1234567", "DOE,JOHN A", "04/12/1998", "MED/SURG", "DR SMITH",
                            "~dSTAT~D",   "CBC W/DIFF", "RESULTED",   "WBC 7.2",  "PAGE 1"};
    // Numbers run from 10 to 19, so each text record has two digits and starts with byte 4.
    int number = 10;
    for (const char* field : fields)
        line += Record(std::to_string(number++).c_str(), field);
    return line;
}

void BM_DecodeTypicalLine(benchmark::State& state) {
    const std::string line = TypicalLine();
    // Built once outside the loop, so its construction is not timed.
    CMData decoder;
    size_t printed = 0;
    for (auto _ : state) {
        const char* out = decoder.Decode(line.c_str(), static_cast<int32_t>(line.size()));
        benchmark::DoNotOptimize(out);
        // This scan runs inside the timed loop, so its cost is part of the figure.
        printed = std::char_traits<char>::length(out);
    }
    state.counters["chars"] = static_cast<double>(printed);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DecodeTypicalLine);

} // namespace
