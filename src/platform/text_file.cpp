/*
 * Writes text through an output buffer over a file descriptor, and reads small files whole. A
 * writer owns its descriptor from creation until close_text_file, which also frees it.
 */
#include "platform/text_file.h"

#include "platform/file_io.h"

text_writer* create_text_file(const std::string& path) {
  int fd = create_file_anew(path);
  if (fd < 0)
    return nullptr;
  text_writer* file = new text_writer;
  file->out.fd = fd;
  register_output(&file->out);
  return file;
}

namespace {

text_writer* log_writer(int fd) {
  if (fd < 0)
    return nullptr;
  text_writer* file = new text_writer;
  file->out.fd = fd;
  // Log writers are not registered as text files are: unbuffered, they hold nothing to write out
  // later.
  file->out.buffered = false;
  file->out.crlf = false;
  return file;
}

}  // namespace

text_writer* create_log_file(const std::string& path) {
  return log_writer(create_file_anew(path));
}

text_writer* append_log_file(const std::string& path) {
  return log_writer(open_for_appending(path));
}

bool text_write(text_writer* file, const std::string& text) {
  return output_write(file->out, text);
}

bool text_flush(text_writer* file) {
  return output_flush(file->out);
}

bool text_sync(text_writer* file) {
  return output_flush(file->out) && sync_descriptor(file->out.fd, file->syncs);
}

bool read_small_file(const std::string& path, size_t limit, std::string* content) {
  int fd = open_for_reading(path);
  if (fd < 0)
    return false;
  content->clear();
  char chunk[4096];
  long n;
  // The size is tested before each append, so `content` never exceeds the limit by more than one
  // chunk. With a limit of 64, a 100-byte file is read whole and then refused by its size.
  while ((n = read_some(fd, chunk, sizeof chunk)) > 0 && content->size() <= limit)
    content->append(chunk, static_cast<size_t>(n));
  close_descriptor(fd);
  return n == 0 && content->size() <= limit;
}

bool close_text_file(text_writer* file) {
  if (file->out.buffered)
    unregister_output(&file->out);
  // A failed flush is remembered, but the descriptor is still closed and the writer freed.
  bool ok = output_flush(file->out);
  if (!close_descriptor(file->out.fd))
    ok = false;
  delete file;
  return ok;
}
