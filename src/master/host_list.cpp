#include "master/host_list.h"

#include "common/names.h"
#include "common/shown.h"

host_word next_host_word(host_list_reader& list, std::string* name) {
  if (list.ended)
    return host_word::END;
  word_result r = word_result::END;
  if (!list.names)
    r = read_word(*list.reader, name);
  else if (list.next_name < list.names->size()) {
    *name = (*list.names)[list.next_name++];
    r = word_result::WORD;
  }
  if (r != word_result::WORD) {
    list.ended = true;
    list.read_error = r == word_result::READ_ERROR;
    return list.read_error ? host_word::READ_ERROR : host_word::END;
  }
  if (list.taken >= list.max_places) {
    list.ended = true;
    return host_word::PAST_LIMIT;
  }
  ++list.taken;
  return is_allowed_host_name(*name) ? host_word::ALLOWED : host_word::NOT_ALLOWED;
}

std::string not_allowed_line(const std::string& name) {
  return "*** ERROR in run() - host name " + shown(name) + " is not allowed \n";
}

std::string past_limit_line(int max_places, const std::string& name) {
  return "*** ERROR in run() - more than " + std::to_string(max_places) + " hosts: host " +
         shown(name) + " and those after it are not used \n";
}
