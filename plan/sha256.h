#pragma once
// SHA-256 of a byte string, as lower-case hex: run.json names the plan copy
// by it, so --resume can tell a folder of another plan (or an edited copy).
#include <string>
#include <string_view>

namespace tarvex::plan {

std::string sha256Hex(std::string_view data);

}  // namespace tarvex::plan
