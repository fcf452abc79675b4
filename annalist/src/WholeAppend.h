// Appending a block to a file whole or not at all. On a full disk (or any error part-way) the
// bytes already written are cut off again, so that a file never ends in half a batch or half a
// line onto which the next append would be glued.
#pragma once

#include <string_view>

namespace annalist {

// Appends `block` to `fd` (opened with O_APPEND). Returns true when all of it was written. On
// false, errno tells why, and the file is as it was before the call, unless another writer has
// appended after the part written (then the part stays: cutting it would cut theirs too).
bool appendWhole(int fd, std::string_view block);

}  // namespace annalist
