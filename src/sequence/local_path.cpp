/*
 * Tells by a name's prefix whether htslib would open it through a scheme or as an ordinary path.
 */
#include "sequence/local_path.h"

#include <htslib/hfile.h>

#include <string>

bool is_plain_local_path(std::string const& name) {
  if (hisremote(name.c_str())) return false;
  for (char const* scheme : {"file:", "data:", "preload:"})
    if (name.compare(0, std::char_traits<char>::length(scheme), scheme) == 0) return false;
  return true;
}
