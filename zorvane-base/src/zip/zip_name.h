// The text of a zip member's name as stored: the bytes when they are well-formed UTF-8 (whatever the
// UTF-8 flag says), else each byte as its code page 437 character, the encoding of the zip format's
// origins that archivers without the flag still write.
#pragma once

#include <string>
#include <string_view>

namespace zv {

std::string zip_name_text(std::string_view stored);

}  // namespace zv
