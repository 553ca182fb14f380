#pragma once
// The layer keys: derived from a password and an offset, and the middle
// layer's key of an enhanced file, from the second offset alone.
#include <string>

#include "engine/layered/Format.h"

namespace layered {

// Key bytes: offset character + password character + offset length / 2,
// the offset used cyclically. Not cut to kMaxKeyLength here.
std::string DeriveKey(const std::string& offset, const std::string& password);
// Six bytes from the first character of offset2 (which must not be empty).
std::string MiddleKey(const std::string& offset2);

}  // namespace layered
