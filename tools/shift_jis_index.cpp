// Build tool: writes the double-byte Shift_JIS index (pointer -> code point) as C++ source,
// read from ICU's windows-31j converter. Pointers the converter cannot map are written as 0.
// Usage: shift_jis_index OUTPUT
#include <unicode/ucnv.h>
#include <unicode/ucnv_err.h>

#include <cstdio>

namespace {

constexpr int kPointers = 60 * 188;  // lead bytes 81-9F and E0-FC, trail bytes 40-7E and 80-FC

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT\n", argv[0]);
    return 2;
  }
  UErrorCode status = U_ZERO_ERROR;
  UConverter* converter = ucnv_open("windows-31j", &status);
  if (U_FAILURE(status)) {
    std::fprintf(stderr, "windows-31j: %s\n", u_errorName(status));
    return 1;
  }
  ucnv_setToUCallBack(converter, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
  std::FILE* out = std::fopen(argv[1], "w");
  if (out == nullptr) {
    std::perror(argv[1]);
    return 1;
  }
  std::fprintf(out, "// Generated from ICU's windows-31j converter; do not edit.\n");
  for (int pointer = 0; pointer < kPointers; ++pointer) {
    const int lead_index = pointer / 188;
    const int trail_index = pointer % 188;
    const char bytes[2] = {
        static_cast<char>(lead_index < 0x1F ? 0x81 + lead_index : 0xC1 + lead_index),
        static_cast<char>(trail_index < 0x3F ? 0x40 + trail_index : 0x41 + trail_index)};
    UChar unit[2] = {};
    status = U_ZERO_ERROR;
    ucnv_reset(converter);
    const int32_t length = ucnv_toUChars(converter, unit, 2, bytes, 2, &status);
    const unsigned value = U_SUCCESS(status) && length == 1 ? unit[0] : 0;
    std::fprintf(out, "0x%04X,%s", value, pointer % 12 == 11 ? "\n" : "");
  }
  std::fprintf(out, "\n");
  ucnv_close(converter);
  return std::fclose(out) == 0 ? 0 : 1;
}
