// MD5 of a byte string, as lower-case hex: the layout checksums of pickled
// types are made from it.
#pragma once

#include <string>
#include <string_view>

namespace capi {
std::string md5_hex(std::string_view data);
}
