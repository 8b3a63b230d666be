#pragma once
// Number parsing with error values: the whole text must be a number.
#include <cstdint>
#include <string_view>

#include "base/result.h"

namespace utils {

// Decimal floating-point text: optional sign, digits with an optional decimal point,
// optional exponent; also "inf", "infinity" and "nan" in any letter case. A value too
// large for the type is an error; one too small to represent (1e-400) reads as zero. The
// error text names the input.
Result<double> ParseFloat64(std::string_view text);
Result<float> ParseFloat32(std::string_view text);

// 64-bit signed decimal integer with an optional sign; nothing else may follow.
Result<int64_t> ParseInt64(std::string_view text);

}  // namespace utils
