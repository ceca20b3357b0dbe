#include "util/png_writer.hpp"

#include <zlib.h>

#include <gtest/gtest.h>

#include "util/base64.hpp"

namespace vyr {
namespace {

TEST(Base64, EncodesWithPadding) {
  for (auto [in, want] : std::vector<std::pair<std::string, std::string>>{
           {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foobar", "Zm9vYmFy"},
           {std::string("\xff\xfe\x00", 3), "//4A"}}) {
    EXPECT_EQ(base64_encode(in), want) << in;
  }
}

TEST(PngWriter, ChunkHasLengthTypeDataAndCrc) {
  std::string buffer = "x";
  ASSERT_TRUE(append_png_chunk(buffer, "IEND", ""));
  // The IEND chunk of every PNG file.
  EXPECT_EQ(buffer, std::string("x\0\0\0\0IEND\xae\x42\x60\x82", 13));

  buffer.clear();
  ASSERT_TRUE(append_png_chunk(buffer, "IHDR", png_rgb8_header(512, 256)));
  EXPECT_EQ(buffer.size(), 12u + 13u);
  EXPECT_EQ(buffer.substr(0, 8), std::string("\0\0\0\x0dIHDR", 8));
  EXPECT_EQ(buffer.substr(8, 13), std::string("\0\0\x02\0\0\0\x01\0\x08\x02\0\0\0", 13));
}

TEST(PngWriter, ZlibStreamRoundTripsAndIsDeterministic) {
  std::string data;
  for (int i = 0; i < 300000; ++i) data += static_cast<char>(i * 7 % 251);
  auto compress = [&] {
    ZlibCompressor c(6);
    c.write(data.substr(0, 1000));
    c.write(data.substr(1000));
    return c.finish();
  };
  auto stream = compress();
  EXPECT_EQ(stream, compress());
  std::string back(data.size(), '\0');
  uLongf back_size = back.size();
  ASSERT_EQ(uncompress(reinterpret_cast<Bytef*>(back.data()), &back_size,
                       reinterpret_cast<const Bytef*>(stream.data()), stream.size()),
            Z_OK);
  EXPECT_EQ(back_size, data.size());
  EXPECT_EQ(back, data);
}

}  // namespace
}  // namespace vyr
