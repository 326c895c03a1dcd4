/*
 * Checks the exact bytes that LZW codes become when packed low bit first into GIF sub-blocks, each
 * led by its length byte. Packer holds one open writer and its cursor: tests emit codes, then read
 * the file back. Only completed sub-blocks show up there; a partial one stays in the writer's
 * block until the end code sends it out.
 */
#include "encode/code_packer.h"

#include <gtest/gtest.h>

#include <cstring>

#include "support/encode_harness.h"
#include "support/gif_builder.h"
#include "support/scratch_dir.h"

namespace talvinor {
namespace {

using test::Bytes;
using test::read_file;
using test::ScratchDir;

// A writer whose sub-block buffer is fresh, as the image writer leaves it before the first code.
class Packer {
 public:
  Packer(std::uint16_t code_size, std::uint16_t end_code) : end_code_(end_code) {
    file_ = test::open_writer("out.gif");
    cursor_.code_size = code_size;
    std::memset(file_->block, 0, sizeof file_->block);
  }
  ~Packer() {
    if (file_ != nullptr) gif_discard(file_);
  }
  // A copy would discard the same writer a second time.
  Packer(const Packer&) = delete;
  Packer& operator=(const Packer&) = delete;

  // ASSERT_EQ leaves only this function on failure, so the calling test carries on.
  void emit(std::uint16_t code) {
    ASSERT_EQ(
        code == end_code_ ? emit_end_code(file_, cursor_, code) : emit_code(file_, cursor_, code),
        0);
  }
  GifWriter* file() const { return file_; }
  CodeCursor& cursor() { return cursor_; }
  Bytes written() {
    // Moves stdio's buffered bytes to the file before it is read; the unfinished sub-block is not
    // included.
    std::fflush(file_->stream);
    return read_file("out.gif");
  }

 private:
  ScratchDir dir_;
  GifWriter* file_;
  CodeCursor cursor_;
  std::uint16_t end_code_;
};

TEST(CodePacker, WorkedExamples) {
  {
    Packer packer(9, 257);
    for (const std::uint16_t code : std::initializer_list<std::uint16_t>{256, 7, 257})
      packer.emit(code);
    // 256 fills byte 0 with zeros and sets bit 0 of byte 1; 7 shifted by one adds 0x0E, giving
    // 0x0F.
    EXPECT_EQ(packer.written(), (Bytes{0x04, 0x00, 0x0F, 0x04, 0x04}));
  }
  {
    Packer packer(3, 5);
    for (const std::uint16_t code : std::initializer_list<std::uint16_t>{4, 1, 5})
      packer.emit(code);
    EXPECT_EQ(packer.written(), (Bytes{0x02, 0x4C, 0x01}));
  }
}

TEST(CodePacker, EndCodeEndingOnAByteBoundaryAddsNoByte) {
  Packer packer(4, 5);
  packer.emit(4);
  packer.emit(5);
  EXPECT_EQ(packer.written(), (Bytes{0x01, 0x54}));
}

TEST(CodePacker, SubBlockGoesOutAtThe670thThreeBitCode) {
  Packer packer(3, 5);
  for (int i = 0; i < 669; ++i) packer.emit(7);
  // 669 codes make 2,007 bits, one short of 251 whole bytes.
  EXPECT_TRUE(packer.written().empty());
  packer.emit(7);
  const Bytes first = packer.written();
  ASSERT_EQ(first.size(), 252u);
  EXPECT_EQ(first[0], 251);
  EXPECT_EQ(first[251], 0xFF);
  // 2,010 bits: the last two bits of that code start the next sub-block.
  EXPECT_EQ(packer.cursor().byte_pos, 1u);
  EXPECT_EQ(packer.cursor().bit_pos, 2u);
  EXPECT_EQ(packer.file()->block[1], 0x03);
}

TEST(CodePacker, TwelveBitEndCodeFromByte251Bit5) {
  Packer packer(12, 4095);
  packer.cursor().byte_pos = 251;
  packer.cursor().bit_pos = 5;
  packer.emit(4095);
  const Bytes out = packer.written();
  ASSERT_EQ(out.size(), 254u);
  EXPECT_EQ(out[0], 253);
  // The twelve ones split 3 + 8 + 1 over bytes 251 to 253.
  EXPECT_EQ(out[251], 0xE0);
  EXPECT_EQ(out[252], 0xFF);
  EXPECT_EQ(out[253], 0x01);
}

TEST(CodePacker, FailedWriteIsReported) {
  ScratchDir dir;
  GifWriter* file = test::open_writer("/dev/full");
  ASSERT_NE(file, nullptr);
  // Unbuffered, so the failure surfaces in the emitting call, not at a later flush.
  std::setvbuf(file->stream, nullptr, _IONBF, 0);
  CodeCursor cursor;
  cursor.code_size = 9;
  std::memset(file->block, 0, sizeof file->block);
  EXPECT_EQ(emit_code(file, cursor, 256), 0);
  EXPECT_EQ(emit_end_code(file, cursor, 257), -1);
  gif_discard(file);
}

}  // namespace
}  // namespace talvinor
