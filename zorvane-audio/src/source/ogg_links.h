// Private to the source folder: whether an Ogg file is a chain of streams (one stream after another, as
// radio recordings and joined files are). Each link's timestamps start over and may run at another rate,
// so neither its last timestamp nor a seek by timestamp says where its audio lies.
#pragma once

#include <cstdint>

namespace zv::audio::detail {

// The serial numbers of the streams that open the file (its first pages) against the serial of its last
// page before `size` (the file's end as its reader sees it), read from `fd` without moving its offset.
// False for anything that does not start as Ogg.
bool ogg_chained(int fd, std::int64_t size);

}  // namespace zv::audio::detail
