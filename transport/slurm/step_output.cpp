/*
 * Passes the command's output on while holding back as many last bytes as the longest status line
 * can have, so that the line can still be taken out when the output ends. take_output and
 * finish_output share the held tail and the token, which must be set before the first bytes come
 * and then stay the same.
 */
#include "slurm/step_output.h"

namespace {

// The longest status line: the token, a blank, a word of up to 6 bytes or a status,
// a newline.
size_t longest_line(const step_output& out) {
  return out.token.size() + 8;
}

bool read_status(const std::string& word, step_end* end) {
  if (word == "folder") {
    end->kind = step_end_kind::NO_FOLDER;
    return true;
  }
  if (word == "userns") {
    end->kind = step_end_kind::NO_USERNS;
    return true;
  }
  if (word.empty() || word.size() > 3)
    return false;
  int status = 0;
  for (char c : word) {
    if (c < '0' || c > '9')
      return false;
    status = status * 10 + (c - '0');
  }
  if (status > 255)
    return false;
  end->kind = step_end_kind::STATUS;
  end->status = status;
  return true;
}

}  // namespace

void take_output(step_output* out, const char* bytes, size_t n, std::string* pass) {
  out->tail.append(bytes, n);
  const size_t keep = longest_line(*out);
  if (out->tail.size() <= keep)
    return;
  // With a token of 32 bytes 40 are held: a tail of 100 passes its first 60.
  const size_t sure = out->tail.size() - keep;
  pass->append(out->tail, 0, sure);
  out->tail.erase(0, sure);
}

step_end finish_output(step_output* out, std::string* pass) {
  step_end end;
  const std::string& tail = out->tail;
  // The last token counts, as the status line ends the output; an empty one would match anywhere,
  // so it gives no status.
  const size_t at = out->token.empty() ? std::string::npos : tail.rfind(out->token);
  if (at != std::string::npos && tail.size() > at + out->token.size() + 2 &&
      tail[at + out->token.size()] == ' ' && tail.back() == '\n') {
    const size_t word_at = at + out->token.size() + 1;
    if (read_status(tail.substr(word_at, tail.size() - 1 - word_at), &end)) {
      pass->append(tail, 0, at);
      out->tail.clear();
      return end;
    }
  }
  end = step_end{};
  pass->append(tail);
  out->tail.clear();
  return end;
}
