#include "decode/code_reader.h"

#include <gtest/gtest.h>

#include "support/gif_builder.h"
#include "support/scratch_dir.h"

namespace talvinor {
namespace {

using test::Bytes;
using test::Code;
using test::ScratchDir;
using test::write_file;

// A reader positioned at the first sub-block of some image data.
class CodeSource {
 public:
  CodeSource(const Bytes& sub_blocks, std::uint16_t code_size, std::uint16_t end_code) {
    write_file("data", sub_blocks);
    file_ = gif_open("data");
    tables_ = file_->tables;
    file_->block_len = file_->byte_pos = file_->bit_pos = 0;
    tables_->data_ended = 0;
    tables_->end_code = end_code;
    width(code_size);
  }
  ~CodeSource() { gif_close(file_); }
  CodeSource(const CodeSource&) = delete;
  CodeSource& operator=(const CodeSource&) = delete;

  void width(std::uint16_t code_size) {
    tables_->code_size = code_size;
    tables_->code_mask = static_cast<std::uint16_t>((1u << code_size) - 1);
  }
  std::uint16_t next() { return read_code(file_, tables_); }
  bool ended() const { return tables_->data_ended != 0; }

 private:
  ScratchDir dir_;
  GifReader* file_;
  DecodeTables* tables_;
};

TEST(CodeReader, LastCodesComeAfterTheTerminatorAndTheWidthChanges) {
  CodeSource source({0x02, 0x4C, 0x5C, 0x00}, 3, 5);
  EXPECT_EQ(source.next(), 4);
  EXPECT_TRUE(source.ended());  // two bytes held, so the terminator has been read
  EXPECT_EQ(source.next(), 1);
  EXPECT_EQ(source.next(), 1);
  EXPECT_EQ(source.next(), 6);
  source.width(4);
  EXPECT_EQ(source.next(), 5);
  EXPECT_EQ(source.next(), 5);  // no bits left: the end code, again and again
  EXPECT_EQ(source.next(), 5);
}

TEST(CodeReader, CodesStraddleOneAndTwoSubBlockBoundaries) {
  std::vector<Code> codes;
  for (std::uint16_t i = 0; i < 300; ++i)
    codes.push_back({static_cast<std::uint16_t>((i * 37) % 4096), 12});
  const Bytes packed = test::pack_codes(codes);
  for (const std::size_t chunk : {1u, 2u, 3u, 7u, 255u}) {
    SCOPED_TRACE(chunk);
    CodeSource source(test::frame_sub_blocks(packed, chunk), 12,
                      4097);  // an end code no 12-bit code can equal
    for (const Code& code : codes) ASSERT_EQ(source.next(), code.value);
    EXPECT_EQ(source.next(), 4097);
  }
}

TEST(CodeReader, DataThatBeginsWithTheTerminator) {
  CodeSource source({0x00, 0x01, 0xFF}, 9, 257);
  EXPECT_EQ(source.next(), 257);
  EXPECT_TRUE(source.ended());
}

TEST(CodeReader, InputEndingInsideASubBlockLeavesItOut) {
  // A whole sub-block with codes 1 and 2 at 4 bits, then one whose data is cut short.
  CodeSource source({0x01, 0x21, 0x05, 0x33, 0x33}, 4, 9);
  EXPECT_EQ(source.next(), 1);
  EXPECT_EQ(source.next(), 2);
  EXPECT_EQ(source.next(), 9);
  EXPECT_TRUE(source.ended());
}

}  // namespace
}  // namespace talvinor
