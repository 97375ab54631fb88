/*
 * Compares the agent protocol's frame reader with the reference model on one fuzzed byte stream.
 * The stream is fed in pieces, and both the frames read and the way the stream ends must match
 * what the model makes of the whole. Each matching frame's body then goes through every decoder,
 * and values built from the frame go through the encoders and back. The first disagreement is
 * returned as text.
 */
#include <string>
#include <vector>

#include "agent/protocol.h"
#include "checks.h"
#include "rules_model.h"

namespace {

// A body that a decoder takes is encoded again to the same bytes: each value has
// one encoding, so nothing the decoders let through is read two ways.
std::string check_body(const frame& f) {
  const std::string& body = f.body;
  hello_body hello;
  std::vector<std::string> words;
  write_body write;
  std::string path;
  uint64_t size;
  exit_body end;
  error_body error;
  master_identity who;
  lease_record lease;
  // Every decoder is tried on every body, whatever the frame's kind. A refusal is no failure: only
  // a body that was accepted is encoded and compared.
  if (decode_hello(body, &hello) && encode_hello(hello) != body)
    return "a hello read back differs";
  if (decode_words(body, &words) && encode_words(words) != body)
    return "words read back differ";
  if (decode_write(body, &write) && encode_write(write) != body)
    return "a write read back differs";
  if (decode_path(body, &path) && encode_path(path) != body)
    return "a path read back differs";
  if (decode_size(body, &size) && encode_size(size) != body)
    return "a size read back differs";
  if (decode_exit(body, &end) && encode_exit(end) != body)
    return "an exit read back differs";
  if (decode_error(body, &error) && encode_error(error) != body)
    return "an error read back differs";
  if (decode_identity(body, &who) && encode_identity(who) != body)
    return "a master read back differs";
  if (decode_lease(body, &lease) && encode_lease(lease) != body)
    return "a lease read back differs";
  return "";
}

// Values made of the bytes are encoded and read back as they were.
std::string check_values(const frame& f) {
  // Starts with one empty word, so an empty body gives one empty word and "a\n" gives "a" and "".
  std::vector<std::string> words(1);
  for (char c : f.body) {
    if (c == '\n')
      words.emplace_back();
    else
      words.back() += c;
  }
  bool has_nul = f.body.find('\0') != std::string::npos;
  std::vector<std::string> got_words;
  // Success is expected exactly when the body holds no NUL; words with a NUL must be refused, not
  // read back altered.
  if (decode_words(encode_words(words), &got_words) != !has_nul || (!has_nul && got_words != words))
    return "words do not read back";
  // The id fills both halves of the size: id 1 gives 0x100000001, so a size cut to 32 bits would
  // show.
  write_body write{f.kind & 07777u, (static_cast<uint64_t>(f.id) << 32) | f.id, f.body};
  write_body got_write;
  const bool writable = !f.body.empty() && !has_nul;
  if (decode_write(encode_write(write), &got_write) != writable ||
      (writable && (got_write.mode != write.mode || got_write.size != write.size ||
                    got_write.path != write.path)))
    return "a write does not read back";
  error_body error{f.id, f.kind, f.body, {f.body, "", f.body, "", f.body}};
  error_body got_error;
  if (!decode_error(encode_error(error), &got_error) || got_error.text != f.body ||
      got_error.code != f.id || got_error.holder.pid != f.body)
    return "an error does not read back";
  exit_body end{(f.kind & 1) != 0, f.id}, got_end;
  if (!decode_exit(encode_exit(end), &got_end) || got_end.signaled != end.signaled ||
      got_end.value != end.value)
    return "an exit does not read back";
  return "";
}

}  // namespace

std::string check_agent_protocol(const uint8_t* data, size_t size) {
  if (size == 0)
    return "";
  // The first byte cuts the rest into pieces of that many bytes (0: whole).
  const size_t piece = data[0];
  const std::string bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  std::string model_end;
  const std::vector<model::agent_frame> want = model::agent_frames(bytes, &model_end);

  frame_reader reader;
  std::vector<frame> got;
  decode_status status = decode_status::NEED_MORE;
  uint32_t too_long = 0;
  // A piece size of 4 cuts 10 bytes into 4, 4 and 2. A length over the limit ends the feeding, as
  // it ends the model's reading.
  for (size_t at = 0; at < bytes.size() && status != decode_status::TOO_LONG;) {
    const size_t n = piece == 0 ? bytes.size() - at : std::min(piece, bytes.size() - at);
    feed_frames(&reader, bytes.data() + at, n);
    at += n;
    frame f;
    // One piece may complete several frames, so all are taken out before the next is fed. The
    // answer that ends this loop stays in status, for the outer condition and for got_end.
    while ((status = next_frame(&reader, &f, &too_long)) == decode_status::FRAME)
      got.push_back(f);
  }
  const std::string got_end = status == decode_status::TOO_LONG ? "long " + std::to_string(too_long)
                              : pending_bytes(reader) == 0      ? ""
                                                                : "more";
  if (got_end != model_end)
    return "the stream ends as \"" + got_end + "\", the model says \"" + model_end + "\"";
  if (got.size() != want.size())
    return std::to_string(got.size()) + " frames, the model has " + std::to_string(want.size());
  std::string again;
  for (size_t i = 0; i < got.size(); ++i) {
    if (got[i].kind != want[i].kind || got[i].id != want[i].id || got[i].body != want[i].body)
      return "frame " + std::to_string(i) + " differs from the model's";
    again += encode_frame(static_cast<frame_kind>(got[i].kind), got[i].id, got[i].body);
    std::string why = check_body(got[i]);
    if (why.empty())
      why = check_values(got[i]);
    if (!why.empty())
      return "frame " + std::to_string(i) + ": " + why;
  }
  // Only complete frames are encoded again, so the result must be a prefix of the stream; an
  // unfinished tail is not compared.
  if (bytes.compare(0, again.size(), again) != 0)
    return "the frames encoded again are not the bytes they came from";
  return "";
}
