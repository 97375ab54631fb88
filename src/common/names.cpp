#include "common/names.h"

namespace {

bool is_allowed_byte(unsigned char c) {
  if (c >= 128)
    return true;
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
    return true;
  switch (c) {
    case '.': case '_': case '-': case '+': case '@': case '/':
      return true;
  }
  return false;
}

}  // namespace

bool is_allowed_name(std::string_view name, size_t max_length) {
  if (name.empty() || name.size() > max_length || name[0] == '-')
    return false;
  for (char c : name) {
    if (!is_allowed_byte(static_cast<unsigned char>(c)))
      return false;
  }
  return true;
}
