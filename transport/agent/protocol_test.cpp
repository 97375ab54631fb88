#include "agent/protocol.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A stream of frames of every kind, some bodies empty, one with binary bytes.
std::vector<frame> sample_frames() {
  hello_body hello;
  hello.heartbeat_ms = 1000;
  hello.silence_ms = 30000;
  hello.master = {"master-1", "boot-id", "4242", "987654", "2027-01-04 18:00:00"};
  write_body write;
  write.mode = 0755;
  write.size = 3;
  write.path = "dir/file name";
  error_body error;
  error.code = static_cast<uint32_t>(agent_error::IN_USE);
  error.text = "in use";
  error.holder = hello.master;
  std::string binary;
  for (int c = 0; c < 256; ++c)
    binary.push_back(static_cast<char>(c));
  return {
      {static_cast<uint8_t>(frame_kind::HELLO), 0, encode_hello(hello)},
      {static_cast<uint8_t>(frame_kind::RUN), 1, encode_words({"echo", "a b", "", "'x'"})},
      {static_cast<uint8_t>(frame_kind::INPUT), 1, binary},
      {static_cast<uint8_t>(frame_kind::INPUT_END), 1, ""},
      {static_cast<uint8_t>(frame_kind::WRITE), 0xfffffffe, encode_write(write)},
      {static_cast<uint8_t>(frame_kind::HEARTBEAT), 0, ""},
      {static_cast<uint8_t>(frame_kind::EXIT), 1, encode_exit({true, 9})},
      {static_cast<uint8_t>(frame_kind::ERROR), 7, encode_error(error)},
      {200, 0x01020304, "unknown"},
  };
}

std::string stream_of(const std::vector<frame>& frames) {
  std::string bytes;
  for (const frame& f : frames)
    bytes += encode_frame(static_cast<frame_kind>(f.kind), f.id, f.body);
  return bytes;
}

// Feeds BYTES cut at CUTS and takes every frame as it becomes whole.
std::vector<frame> read_in_pieces(const std::string& bytes, const std::vector<size_t>& cuts) {
  frame_reader reader;
  std::vector<frame> got;
  size_t from = 0;
  std::vector<size_t> ends = cuts;
  ends.push_back(bytes.size());
  for (size_t end : ends) {
    feed_frames(&reader, bytes.data() + from, end - from);
    from = end;
    frame f;
    uint32_t too_long = 0;
    decode_status status;
    while ((status = next_frame(&reader, &f, &too_long)) == decode_status::FRAME)
      got.push_back(f);
    EXPECT_EQ(status, decode_status::NEED_MORE);
  }
  EXPECT_EQ(pending_bytes(reader), 0u);
  return got;
}

void expect_same(const std::vector<frame>& got, const std::vector<frame>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(got[i].kind, want[i].kind) << i;
    EXPECT_EQ(got[i].id, want[i].id) << i;
    EXPECT_EQ(got[i].body, want[i].body) << i;
  }
}

TEST(AgentProtocol, FramesComeWholeWhereverTheStreamIsCut) {
  const std::vector<frame> frames = sample_frames();
  const std::string bytes = stream_of(frames);
  expect_same(read_in_pieces(bytes, {}), frames);
  for (size_t cut = 0; cut <= bytes.size(); ++cut)
    expect_same(read_in_pieces(bytes, {cut}), frames);
  // A byte at a time: every header cut at every one of its bytes.
  std::vector<size_t> every;
  for (size_t cut = 1; cut < bytes.size(); ++cut)
    every.push_back(cut);
  expect_same(read_in_pieces(bytes, every), frames);
}

TEST(AgentProtocol, AFrameCutShortIsNeverTaken) {
  const std::string bytes = encode_frame(frame_kind::INPUT, 3, "abcdef");
  for (size_t size = 0; size < bytes.size(); ++size) {
    frame f;
    size_t used = 99;
    uint32_t too_long = 0;
    EXPECT_EQ(decode_frame(bytes.data(), size, &f, &used, &too_long), decode_status::NEED_MORE)
        << size;
    EXPECT_EQ(used, 99u);
  }
}

TEST(AgentProtocol, LengthsAtAndOverTheLimit) {
  struct length_case {
    uint32_t length;
    decode_status want;
  };
  const length_case cases[] = {
      {0, decode_status::FRAME},
      {MAX_FRAME_BODY - 1, decode_status::FRAME},
      {MAX_FRAME_BODY, decode_status::FRAME},
      {MAX_FRAME_BODY + 1, decode_status::TOO_LONG},
      {0x7fffffff, decode_status::TOO_LONG},
      {0xffffffff, decode_status::TOO_LONG},
  };
  for (const length_case& c : cases) {
    std::string header;
    for (int shift = 24; shift >= 0; shift -= 8)
      header.push_back(static_cast<char>((c.length >> shift) & 0xff));
    // The length alone is enough to refuse: nothing is waited for, nor held.
    frame f;
    size_t used = 0;
    uint32_t too_long = 0;
    const decode_status early = decode_frame(header.data(), header.size(), &f, &used, &too_long);
    EXPECT_EQ(early, c.want == decode_status::TOO_LONG ? decode_status::TOO_LONG
                                                       : decode_status::NEED_MORE)
        << c.length;
    if (c.want == decode_status::TOO_LONG) {
      EXPECT_EQ(too_long, c.length);
      continue;
    }
    const std::string whole =
        header + std::string("\x04\0\0\0\x05", 5) + std::string(c.length, 'x');
    ASSERT_EQ(decode_frame(whole.data(), whole.size(), &f, &used, &too_long), c.want);
    EXPECT_EQ(used, whole.size());
    EXPECT_EQ(f.kind, 4);
    EXPECT_EQ(f.id, 5u);
    EXPECT_EQ(f.body.size(), c.length);
  }
}

TEST(AgentProtocol, TheReaderRefusesALengthOverTheLimitAfterGoodFrames) {
  frame_reader reader;
  const std::string good = encode_frame(frame_kind::HEARTBEAT, 0, "");
  feed_frames(&reader, good.data(), good.size());
  feed_frames(&reader, "\x00\x10\x00\x01", 4);
  frame f;
  uint32_t too_long = 0;
  EXPECT_EQ(next_frame(&reader, &f, &too_long), decode_status::FRAME);
  EXPECT_EQ(next_frame(&reader, &f, &too_long), decode_status::TOO_LONG);
  EXPECT_EQ(too_long, MAX_FRAME_BODY + 1);
}

TEST(AgentProtocol, HelloVersions) {
  hello_body hello;
  hello.master.machine = "m";
  hello.master.since = "t";
  std::string body = encode_hello(hello);
  uint32_t version = 0;
  hello_body got;
  ASSERT_TRUE(decode_hello(body, &got));
  EXPECT_EQ(got.version, PROTOCOL_VERSION);
  EXPECT_EQ(got.master.machine, "m");
  // Another version's hello gives its version, whatever follows it.
  const std::string other = std::string(HELLO_MAGIC, 4) + std::string("\0\0\0\x02more", 8);
  ASSERT_TRUE(decode_hello_version(other, &version));
  EXPECT_EQ(version, 2u);
  EXPECT_FALSE(decode_hello(other, &got));
  // Without the magic it is no hello at all: a shell's banner, say.
  EXPECT_FALSE(decode_hello_version("Welcome to", &version));
  EXPECT_FALSE(decode_hello_version(std::string(HELLO_MAGIC, 4) + std::string(2, '\0'), &version));
  body.back() ^= 1;
  EXPECT_TRUE(decode_hello(body, &got));
  body.push_back('x');
  EXPECT_FALSE(decode_hello(body, &got));
}

TEST(AgentProtocol, IdsAndKindsPassUnchanged) {
  for (uint32_t id : {0u, 1u, 255u, 256u, 0x10000u, 0x7fffffffu, 0xffffffffu}) {
    for (uint8_t kind : {uint8_t{1}, uint8_t{37}, uint8_t{99}, uint8_t{255}}) {
      const std::string bytes = encode_frame(static_cast<frame_kind>(kind), id, "b");
      frame f;
      size_t used = 0;
      uint32_t too_long = 0;
      ASSERT_EQ(decode_frame(bytes.data(), bytes.size(), &f, &used, &too_long),
                decode_status::FRAME);
      EXPECT_EQ(f.id, id);
      EXPECT_EQ(f.kind, kind);
    }
  }
}

TEST(AgentProtocol, BodiesRoundTrip) {
  std::vector<std::string> words = {"a", "", std::string("\xff\x01", 2), "b c"};
  std::vector<std::string> got_words;
  ASSERT_TRUE(decode_words(encode_words(words), &got_words));
  EXPECT_EQ(got_words, words);
  EXPECT_EQ(command_line(words), std::string("a  \xff\x01 b c", 9));

  write_body write{0600, 1ull << 40, "/x/y"}, got_write;
  ASSERT_TRUE(decode_write(encode_write(write), &got_write));
  EXPECT_EQ(got_write.mode, 0600u);
  EXPECT_EQ(got_write.size, 1ull << 40);
  EXPECT_EQ(got_write.path, "/x/y");

  uint64_t size = 0;
  ASSERT_TRUE(decode_size(encode_size(0x0102030405060708ull), &size));
  EXPECT_EQ(size, 0x0102030405060708ull);

  exit_body end;
  ASSERT_TRUE(decode_exit(encode_exit({false, 7}), &end));
  EXPECT_FALSE(end.signaled);
  EXPECT_EQ(end.value, 7u);

  lease_record lease{{"m", "b", "1", "2", "t"}, "99", "12345"}, got_lease;
  ASSERT_TRUE(decode_lease(encode_lease(lease), &got_lease));
  EXPECT_TRUE(same_master(got_lease.master, lease.master));
  EXPECT_EQ(got_lease.agent_start, "12345");
}

TEST(AgentProtocol, TheInUseReasonNamesTheHolder) {
  EXPECT_EQ(in_use_reason({"build-7", "b", "4242", "1", "2027-01-04 18:00:00"}),
            "in use by another taskvane run (build-7 pid 4242 since 2027-01-04 18:00:00)");
}

TEST(AgentProtocol, BodiesThatDoNotReadAsTheirKind) {
  std::vector<std::string> words;
  write_body write;
  std::string path;
  exit_body end;
  error_body error;
  // A count or a length beyond the body is refused, not reserved for.
  EXPECT_FALSE(decode_words(std::string("\xff\xff\xff\xff", 4), &words));
  EXPECT_FALSE(decode_words(std::string("\0\0\0\x01\0\0\0\x05"
                                        "abc",
                                        11),
                            &words));
  EXPECT_FALSE(decode_words(encode_words({"a"}) + "x", &words));
  EXPECT_FALSE(decode_words(encode_words({std::string("a\0b", 3)}), &words));
  EXPECT_FALSE(decode_write(encode_write({010000, 1, "p"}), &write));
  EXPECT_FALSE(decode_write(encode_write({0644, 1, ""}), &write));
  EXPECT_FALSE(decode_path(encode_path(""), &path));
  EXPECT_FALSE(decode_path(encode_path(std::string("a\0", 2)), &path));
  EXPECT_FALSE(decode_exit(std::string("\x02\0\0\0\0", 5), &end));
  EXPECT_FALSE(decode_exit(std::string("\x00\0\0\0", 4), &end));
  EXPECT_FALSE(decode_error(encode_error({}).substr(1), &error));
  // Every body cut short at any point is refused.
  const std::string whole_error = encode_error({5, 2, "text", {"m", "", "", "", ""}});
  for (size_t size = 0; size < whole_error.size(); ++size)
    EXPECT_FALSE(decode_error(whole_error.substr(0, size), &error)) << size;
  ASSERT_TRUE(decode_error(whole_error, &error));
  EXPECT_EQ(error.holder.machine, "m");
}

}  // namespace
