#include "agent/protocol.h"

#include <cstring>

namespace {

void put_u32(std::string* out, uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8)
    out->push_back(static_cast<char>((value >> shift) & 0xff));
}

void put_u64(std::string* out, uint64_t value) {
  for (int shift = 56; shift >= 0; shift -= 8)
    out->push_back(static_cast<char>((value >> shift) & 0xff));
}

void put_text(std::string* out, const std::string& text) {
  put_u32(out, static_cast<uint32_t>(text.size()));
  out->append(text);
}

uint32_t read_u32(const char* p) {
  uint32_t value = 0;
  for (int i = 0; i < 4; ++i)
    value = (value << 8) | static_cast<unsigned char>(p[i]);
  return value;
}

// A body read front to back; every take checks what is left first.
struct body_cursor {
  const std::string& body;
  size_t at = 0;
  size_t left() const { return body.size() - at; }
};

bool take_u8(body_cursor* c, uint8_t* value) {
  if (c->left() < 1)
    return false;
  *value = static_cast<unsigned char>(c->body[c->at]);
  c->at += 1;
  return true;
}

bool take_u32(body_cursor* c, uint32_t* value) {
  if (c->left() < 4)
    return false;
  *value = read_u32(c->body.data() + c->at);
  c->at += 4;
  return true;
}

bool take_u64(body_cursor* c, uint64_t* value) {
  uint32_t high, low;
  if (!take_u32(c, &high) || !take_u32(c, &low))
    return false;
  *value = (static_cast<uint64_t>(high) << 32) | low;
  return true;
}

bool take_text(body_cursor* c, std::string* text) {
  uint32_t size;
  if (!take_u32(c, &size) || size > c->left())
    return false;
  text->assign(c->body, c->at, size);
  c->at += size;
  return true;
}

bool at_end(const body_cursor& c) {
  return c.left() == 0;
}

void put_identity(std::string* out, const master_identity& who) {
  for (const std::string* field : {&who.machine, &who.boot, &who.pid, &who.start, &who.since})
    put_text(out, *field);
}

bool take_identity(body_cursor* c, master_identity* who) {
  for (std::string* field : {&who->machine, &who->boot, &who->pid, &who->start, &who->since}) {
    if (!take_text(c, field))
      return false;
  }
  return true;
}

}  // namespace

decode_status decode_frame(const char* data, size_t size, frame* out, size_t* used,
                           uint32_t* too_long_size) {
  if (size < 4)
    return decode_status::NEED_MORE;
  const uint32_t length = read_u32(data);
  if (length > MAX_FRAME_BODY) {
    *too_long_size = length;
    return decode_status::TOO_LONG;
  }
  if (size < FRAME_HEADER || size - FRAME_HEADER < length)
    return decode_status::NEED_MORE;
  out->kind = static_cast<unsigned char>(data[4]);
  out->id = read_u32(data + 5);
  out->body.assign(data + FRAME_HEADER, length);
  *used = FRAME_HEADER + length;
  return decode_status::FRAME;
}

void feed_frames(frame_reader* reader, const char* data, size_t size) {
  // What was taken is dropped before the buffer grows, so that it holds at most
  // one frame and what came after it.
  if (reader->start > 0) {
    reader->buffer.erase(0, reader->start);
    reader->start = 0;
  }
  reader->buffer.append(data, size);
}

decode_status next_frame(frame_reader* reader, frame* out, uint32_t* too_long_size) {
  size_t used = 0;
  const decode_status status =
      decode_frame(reader->buffer.data() + reader->start, reader->buffer.size() - reader->start,
                   out, &used, too_long_size);
  if (status == decode_status::FRAME)
    reader->start += used;
  return status;
}

size_t pending_bytes(const frame_reader& reader) {
  return reader.buffer.size() - reader.start;
}

void append_frame(std::string* out, frame_kind kind, uint32_t id, const char* body, size_t size) {
  put_u32(out, static_cast<uint32_t>(size));
  out->push_back(static_cast<char>(kind));
  put_u32(out, id);
  out->append(body, size);
}

std::string encode_frame(frame_kind kind, uint32_t id, const std::string& body) {
  std::string out;
  out.reserve(FRAME_HEADER + body.size());
  append_frame(&out, kind, id, body.data(), body.size());
  return out;
}

std::string encode_hello(const hello_body& hello) {
  std::string out(HELLO_MAGIC, 4);
  put_u32(&out, hello.version);
  put_u32(&out, hello.heartbeat_ms);
  put_u32(&out, hello.silence_ms);
  put_identity(&out, hello.master);
  return out;
}

bool decode_hello_version(const std::string& body, uint32_t* version) {
  if (body.size() < 8 || std::memcmp(body.data(), HELLO_MAGIC, 4) != 0)
    return false;
  *version = read_u32(body.data() + 4);
  return true;
}

bool decode_hello(const std::string& body, hello_body* hello) {
  if (!decode_hello_version(body, &hello->version))
    return false;
  body_cursor c{body, 8};
  return take_u32(&c, &hello->heartbeat_ms) && take_u32(&c, &hello->silence_ms) &&
         take_identity(&c, &hello->master) && at_end(c);
}

std::string encode_words(const std::vector<std::string>& words) {
  std::string out;
  put_u32(&out, static_cast<uint32_t>(words.size()));
  for (const std::string& word : words)
    put_text(&out, word);
  return out;
}

bool decode_words(const std::string& body, std::vector<std::string>* words) {
  body_cursor c{body};
  uint32_t count;
  // Each word takes 4 bytes at least: a count beyond that is no body of ours,
  // and is never reserved for.
  if (!take_u32(&c, &count) || count > c.left() / 4)
    return false;
  words->assign(count, std::string());
  for (std::string& word : *words) {
    if (!take_text(&c, &word) || word.find('\0') != std::string::npos)
      return false;
  }
  return at_end(c);
}

std::string command_line(const std::vector<std::string>& words) {
  std::string line;
  for (const std::string& word : words) {
    if (!line.empty())
      line += ' ';
    line += word;
  }
  return line;
}

std::string encode_write(const write_body& write) {
  std::string out;
  put_u32(&out, write.mode);
  put_u64(&out, write.size);
  put_text(&out, write.path);
  return out;
}

bool decode_write(const std::string& body, write_body* write) {
  body_cursor c{body};
  return take_u32(&c, &write->mode) && (write->mode & ~07777u) == 0 && take_u64(&c, &write->size) &&
         take_text(&c, &write->path) && at_end(c) && !write->path.empty() &&
         write->path.find('\0') == std::string::npos;
}

std::string encode_path(const std::string& path) {
  std::string out;
  put_text(&out, path);
  return out;
}

bool decode_path(const std::string& body, std::string* path) {
  body_cursor c{body};
  return take_text(&c, path) && at_end(c) && !path->empty() &&
         path->find('\0') == std::string::npos;
}

std::string encode_size(uint64_t size) {
  std::string out;
  put_u64(&out, size);
  return out;
}

bool decode_size(const std::string& body, uint64_t* size) {
  body_cursor c{body};
  return take_u64(&c, size) && at_end(c);
}

std::string encode_exit(const exit_body& end) {
  std::string out(1, end.signaled ? '\1' : '\0');
  put_u32(&out, end.value);
  return out;
}

bool decode_exit(const std::string& body, exit_body* end) {
  body_cursor c{body};
  uint8_t how;
  if (!take_u8(&c, &how) || how > 1 || !take_u32(&c, &end->value) || !at_end(c))
    return false;
  end->signaled = how == 1;
  return true;
}

std::string encode_error(const error_body& error) {
  std::string out;
  put_u32(&out, error.code);
  put_u32(&out, error.system_error);
  put_text(&out, error.text);
  put_identity(&out, error.holder);
  return out;
}

bool decode_error(const std::string& body, error_body* error) {
  body_cursor c{body};
  return take_u32(&c, &error->code) && take_u32(&c, &error->system_error) &&
         take_text(&c, &error->text) && take_identity(&c, &error->holder) && at_end(c);
}

std::string in_use_reason(const master_identity& holder) {
  return "in use by another taskvane run (" + holder.machine + " pid " + holder.pid + " since " +
         holder.since + ")";
}

std::string encode_identity(const master_identity& who) {
  std::string out;
  put_identity(&out, who);
  return out;
}

bool decode_identity(const std::string& body, master_identity* who) {
  body_cursor c{body};
  return take_identity(&c, who) && at_end(c);
}

std::string encode_lease(const lease_record& lease) {
  std::string out = encode_identity(lease.master);
  put_text(&out, lease.agent_pid);
  put_text(&out, lease.agent_start);
  return out;
}

bool decode_lease(const std::string& bytes, lease_record* lease) {
  body_cursor c{bytes};
  return take_identity(&c, &lease->master) && take_text(&c, &lease->agent_pid) &&
         take_text(&c, &lease->agent_start) && at_end(c);
}

bool same_master(const master_identity& a, const master_identity& b) {
  return a.machine == b.machine && a.boot == b.boot && a.pid == b.pid && a.start == b.start;
}
